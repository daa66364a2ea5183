/*
 * Runs the application's launch and quit sequence. applicationDidFinishLaunching first checks for
 * another running copy and stops there if it finds one. Otherwise it makes the panel manager,
 * routes the companion's transcripts, the summon chord and the wake word to the panel, subscribes
 * the cat overlay, starts the companion and registers the login item. Every callback handed to
 * another object holds a QPointer to the delegate and checks both it and the panel manager before
 * acting. applicationWillTerminate stops the wake-word monitor and the companion manager, once.
 */
#include "CompanionAppDelegate.h"

#include "GlobalSummonHotkeyMonitor.h"
#include "PanelControl.h"

#include "chat/QuorlFennetChatController.h"
#include "companion/CatOverlay.h"
#include "companion/CompanionControl.h"
#include "platform/LoginItemService.h"
#include "platform/Log.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "voice/WakeWordMonitor.h"

#include <QtGlobal>

// The voice state takes priority over streaming. Processing and listening return their own text
// whatever isStreaming is. Only idle falls through: (idle, true) gives the thinking text, and
// (idle, false) gives nothing, which hides the overlay.
std::optional<QString> catOverlayText(CompanionVoiceState voiceState, bool isStreaming)
{
    switch (voiceState) {
    case CompanionVoiceState::processing:
        return QStringLiteral("Transcribing with Sonnvar…");
    case CompanionVoiceState::listening:
        return QStringLiteral("Listening…");
    case CompanionVoiceState::idle:
        break;
    }
    if (isStreaming)
        return QStringLiteral("Thinking…");
    return std::nullopt;
}

namespace {

// Keeps the cat overlay in step with the latest pair (voice state, streaming flag). Each change
// of either source takes the pair as it is at that moment and hands it to the overlay on a later
// turn of the event loop; the first pair goes out right after the subscription is made.
// Destroying the subscription ends it, deliveries still waiting included.
class CatOverlaySubscription : public QObject {
public:
    // Both fields start from the sources' current values, so the first delivery, queued at the end
    // of the constructor, carries the pair as it is at subscription.
    CatOverlaySubscription(CompanionControl& companion, QuorlFennetChatController& chat, CatOverlay& overlay)
        : m_overlay(overlay), m_voiceState(companion.voiceState()), m_isStreaming(chat.isStreaming())
    {
        // The subscription is the connections' context object, so destroying it disconnects both
        // of them.
        connect(&companion, &CompanionControl::voiceStateChanged, this, [this](CompanionVoiceState state) {
            m_voiceState = state;
            deliverLater();
        });
        connect(&chat, &QuorlFennetChatController::isStreamingChanged, this, [this](bool streaming) {
            m_isStreaming = streaming;
            deliverLater();
        });
        deliverLater();
    }

private:
    void deliverLater()
    {
        // The pair is captured by value now and not read when the call runs, so each delivery
        // shows the pair as it was at its own change. Several quick changes queue several
        // deliveries, and the last one sets what stays on screen. With this object as context, a
        // call still queued when the subscription is destroyed is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, voiceState = m_voiceState, streaming = m_isStreaming] {
                if (const auto text = catOverlayText(voiceState, streaming))
                    m_overlay.show(*text);
                else
                    m_overlay.hide();
            },
            Qt::QueuedConnection);
    }

    CatOverlay& m_overlay;
    CompanionVoiceState m_voiceState;
    bool m_isStreaming;
};

}

// Both factories are called here, in member order, so these two objects exist from construction
// onward. The assertion requires both to be non-null, because the rest of the delegate
// dereferences them without checking.
CompanionAppDelegate::CompanionAppDelegate(Neighbours neighbours, QObject* parent)
    : QObject(parent),
      m_neighbours(std::move(neighbours)),
      m_wakeWordSidecarMonitor(m_neighbours.makeWakeWordMonitor()),
      m_companionManager(m_neighbours.makeCompanionManager())
{
    Q_ASSERT(m_wakeWordSidecarMonitor && m_companionManager);
}

CompanionAppDelegate::~CompanionAppDelegate() = default;

void CompanionAppDelegate::applicationDidFinishLaunching()
{
    // A second call returns here, so the callbacks are never wired and the monitors never started
    // twice.
    if (m_hasLaunched)
        return;
    m_hasLaunched = true;

    // A copy that finds another copy running stops before making anything; the actual quit arrives
    // through terminationRequested.
    if (quitIfAnotherCopyIsRunning())
        return;

    Log::line(QStringLiteral("🎯 Tapsel: Starting..."));
    Log::line(QStringLiteral("🎯 Tapsel: Version ")
              + (m_neighbours.shortVersion.isEmpty() ? QStringLiteral("unknown") : m_neighbours.shortVersion));

    m_neighbours.defaults.registerDefaults({{QStringLiteral("NSInitialToolTipDelay"), qint64(0)}});

    // The panel manager is made only after the single-copy check, so only the copy that stays has
    // one. Every hook below dereferences it.
    m_menuBarPanelManager = m_neighbours.makePanelManager(*m_companionManager);

    // The callbacks below hold the delegate weakly: they may outlive it in their owners.
    const QPointer<CompanionAppDelegate> self(this);
    m_companionManager->onTranscriptReady = [self](const QString& transcript) {
        if (!self || !self->m_menuBarPanelManager)
            return;
        self->m_menuBarPanelManager->showPanel();
        self->m_menuBarPanelManager->chatController().submit(transcript);
    };
    Log::line(QStringLiteral("🎙️ Quorl Fennet: transcript hook installed — push-to-talk routes into the chat panel"));

    auto summon = std::make_unique<GlobalSummonHotkeyMonitor>(m_neighbours.eventTaps, m_neighbours.accessibility);
    summon->onSummonChordActivated = [self] {
        if (!self || !self->m_menuBarPanelManager)
            return;
        self->m_menuBarPanelManager->togglePanel();
    };
    // The callback is set before start, as the monitor expects, and the monitor is stored only
    // after it has started.
    summon->start();
    m_globalSummonHotkeyMonitor = std::move(summon);

    m_wakeWordSidecarMonitor->onWake = [self] {
        if (!self || !self->m_menuBarPanelManager)
            return;
        self->m_menuBarPanelManager->showPanel();
    };
    m_wakeWordSidecarMonitor->startIfAvailable();

    // The subscription needs the panel manager's chat controller, so it has to come after the
    // panel manager is made.
    subscribeCatOverlay();

    m_companionManager->start();

    const bool hasCompletedOnboarding = m_neighbours.defaults.boolForKey(QStringLiteral("hasCompletedOnboarding"));
    // The panel opens by itself at launch while onboarding is unfinished or any permission is
    // missing.
    if (!hasCompletedOnboarding || !m_companionManager->allPermissionsGranted())
        m_menuBarPanelManager->showPanelOnLaunch();

    registerAsLoginItemIfNeeded();
}

bool CompanionAppDelegate::quitIfAnotherCopyIsRunning()
{
    // In a test host the check is skipped and this copy always carries on.
    if (qEnvironmentVariableIsSet(testHostVariable))
        return false;
    // An empty identifier from the build is replaced by the fixed fallback, so the check always
    // has a key.
    const QString identifier =
        m_neighbours.identifier.isEmpty() ? fallbackIdentifier : m_neighbours.identifier;
    if (!m_neighbours.runningCopies.isAnotherCopyRunning(identifier))
        return false;

    Log::line(QStringLiteral("🎯 Quorl Fennet: another instance is already running — quitting this one"));
    // The other copy is brought forward before this one asks to be quit.
    m_neighbours.runningCopies.activateOtherCopy();
    emit terminationRequested();
    return true;
}

void CompanionAppDelegate::subscribeCatOverlay()
{
    m_catOverlayCancellable = std::make_unique<CatOverlaySubscription>(
        *m_companionManager, m_menuBarPanelManager->chatController(), m_neighbours.catOverlay);
}

void CompanionAppDelegate::registerAsLoginItemIfNeeded()
{
    LoginItemService& service = m_neighbours.loginItem;
    // If the item is already enabled, nothing is registered again. Otherwise the outcome is only
    // logged, and a failure does not stop the launch.
    if (service.status() == LoginItemStatus::enabled)
        return;
    const auto registered = service.registerItem();
    if (registered)
        Log::line(QStringLiteral("🎯 Tapsel: Registered as login item"));
    else
        Log::line(QStringLiteral("⚠️ Tapsel: Failed to register as login item: ") + registered.error().description);
}

void CompanionAppDelegate::applicationWillTerminate()
{
    // Repeated calls stop here. The teardown does not depend on launching having run, because both
    // objects exist from construction.
    if (m_hasTerminated)
        return;
    m_hasTerminated = true;
    m_wakeWordSidecarMonitor->stop();
    m_companionManager->stop();
}
