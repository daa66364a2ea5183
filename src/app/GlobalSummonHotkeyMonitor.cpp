/*
 * Installs a listen-only modifier tap and turns flags-changed events into a call of
 * onSummonChordActivated on each press of the active chord. start asks for accessibility trust at
 * most once, then tries to install the tap. If that fails, a repeating timer retries every
 * tapInstallRetryIntervalMs until a tap exists. A failure other than the missing run-loop source,
 * while fn+control is active, switches to ctrl+option for the rest of the monitor's life. stop,
 * also run by the destructor, clears the edge detector, the retries and the tap.
 */
#include "GlobalSummonHotkeyMonitor.h"

#include "platform/AccessibilityTrust.h"
#include "platform/Log.h"

#include <QPointer>
#include <QTimer>

GlobalSummonHotkeyMonitor::GlobalSummonHotkeyMonitor(ModifierEventTapFactory& taps,
                                                     AccessibilityTrust& trust, QObject* parent)
    : QObject(parent), m_taps(taps), m_trust(trust)
{
}

GlobalSummonHotkeyMonitor::~GlobalSummonHotkeyMonitor()
{
    stop();
}

void GlobalSummonHotkeyMonitor::start()
{
    // Calling start while a tap is installed does nothing.
    if (m_globalEventTap)
        return;
    // The prompt is requested once per monitor. The tap is attempted even without trust; if it
    // fails, the retries take over.
    if (!m_trust.isProcessTrusted() && !m_hasPromptedForAccessibilityPermission) {
        m_hasPromptedForAccessibilityPermission = true;
        m_trust.isProcessTrustedPromptingIfNeeded();
        Log::line(QStringLiteral(
            "⚠️ Summon hotkey: Accessibility permission not granted yet — system prompt requested"));
    }
    installEventTap();
}

void GlobalSummonHotkeyMonitor::installEventTap()
{
    // The tap holds the monitor only weakly; a late event after the monitor is gone is ignored.
    QPointer<GlobalSummonHotkeyMonitor> self(this);
    auto created = m_taps.createListenOnlyTap(
        modifierEventMaskBit(ModifierEventType::flagsChanged),
        [self](ModifierEventType type, ModifierFlags flags) {
            if (self)
                self->handleGlobalEventTap(type, flags);
        });

    if (!created) {
        // A missing run-loop source leaves the chord as it is and only retries.
        if (created.error() == ModifierEventTapError::runLoopSourceNotCreated) {
            Log::line(QStringLiteral(
                "⚠️ Summon hotkey: couldn't create event tap run loop source — will retry"));
        } else if (m_activeChord == SummonChord::fnControl) {
            m_activeChord = SummonChord::controlOption;
            Log::line(QStringLiteral("⚠️ Summon hotkey: couldn't create CGEvent tap for fn+control — "
                                     "falling back to ctrl+option (D003)"));
        } else {
            Log::line(QStringLiteral("⚠️ Summon hotkey: couldn't create CGEvent tap (Accessibility "
                                     "permission missing?) — will retry"));
        }
        scheduleTapInstallRetry();
        return;
    }

    // Once the tap exists it is enabled, and any running retry timer is ended.
    m_globalEventTap = std::move(created.value());
    m_globalEventTap->setEnabled(true);
    endTapInstallRetry();
    Log::line(QStringLiteral("🔥 Summon hotkey ACTIVE: ")
              + (m_activeChord == SummonChord::controlOption ? QStringLiteral("ctrl+option (fallback)")
                                                             : QStringLiteral("fn+control"))
              + QStringLiteral(" — listen-only tap installed"));
}

void GlobalSummonHotkeyMonitor::scheduleTapInstallRetry()
{
    // At most one retry timer exists at a time; further failures while it runs reuse it.
    if (m_tapInstallRetryTimer)
        return;
    m_tapInstallRetryTimer = new QTimer(this);
    m_tapInstallRetryTimer->setInterval(tapInstallRetryIntervalMs);
    QPointer<GlobalSummonHotkeyMonitor> self(this);
    connect(m_tapInstallRetryTimer, &QTimer::timeout, this, [self] {
        // A tick that comes after a tap has been installed does nothing.
        if (self && !self->m_globalEventTap)
            self->installEventTap();
    });
    m_tapInstallRetryTimer->start();
}

void GlobalSummonHotkeyMonitor::endTapInstallRetry()
{
    if (!m_tapInstallRetryTimer)
        return;
    // The success that ends the retries may run inside the timer's own tick.
    m_tapInstallRetryTimer->stop();
    // The timer is deleted later rather than at once because it may be the sender of the current
    // timeout. The pointer is cleared now, so isRetryingTapInstall reports false and a later
    // failure can make a new timer.
    m_tapInstallRetryTimer->deleteLater();
    m_tapInstallRetryTimer = nullptr;
}

void GlobalSummonHotkeyMonitor::handleGlobalEventTap(ModifierEventType type, ModifierFlags flags)
{
    switch (type) {
    // When the tap is disabled after a timeout or by user input, it is switched back on so the
    // chord keeps being watched.
    case ModifierEventType::tapDisabledByTimeout:
    case ModifierEventType::tapDisabledByUserInput:
        if (m_globalEventTap)
            m_globalEventTap->setEnabled(true);
        return;
    case ModifierEventType::flagsChanged:
        // Only the released-to-held edge of the active chord's mask fires the callback. Holding
        // the chord, or changing other modifiers while it is held, does not fire it again.
        if (m_wasSummonChordPreviouslyActive.update(summonChordMask(m_activeChord), flags)
                == ModifierChordEdgeDetector::Edge::wentDown
            && onSummonChordActivated) {
            // A copy: the callback may stop or destroy the monitor.
            const auto callback = onSummonChordActivated;
            callback();
        }
        return;
    default:
        return;
    }
}

void GlobalSummonHotkeyMonitor::stop()
{
    // Clearing the detector makes the first held chord after a restart count as a fresh press.
    m_wasSummonChordPreviouslyActive.reset();
    endTapInstallRetry();
    m_globalEventTap.reset();
}
