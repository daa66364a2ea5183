/*
 * Turns system-wide modifier events into push-to-talk transitions. start() installs a listen-only
 * tap whose callback reaches handleGlobalEventTap. That handler acts only on modifier-flag
 * changes, runs them through the chord edge detector and, on each edge, emits the pressed flag and
 * then the transition. stop(), which the destructor also runs, clears the held state and drops the
 * tap.
 */
#include "GlobalPushToTalkShortcutMonitor.h"

#include "platform/Log.h"

#include <QPointer>

using FennetPushToTalkShortcut::ShortcutTransition;

GlobalPushToTalkShortcutMonitor::GlobalPushToTalkShortcutMonitor(ModifierEventTapFactory& taps,
                                                                 QObject* parent)
    : QObject(parent), m_taps(taps)
{
}

GlobalPushToTalkShortcutMonitor::~GlobalPushToTalkShortcutMonitor()
{
    stop();
}

void GlobalPushToTalkShortcutMonitor::start()
{
    // A second start() keeps the existing tap and its held state untouched.
    if (m_globalEventTap)
        return;

    // Key down and up are subscribed to as well, though only flag changes are acted on below.
    const ModifierEventMask events = modifierEventMaskBit(ModifierEventType::flagsChanged)
        | modifierEventMaskBit(ModifierEventType::keyDown) | modifierEventMaskBit(ModifierEventType::keyUp);
    // The tap holds the monitor only weakly; a late event after the monitor is gone is ignored.
    QPointer<GlobalPushToTalkShortcutMonitor> self(this);
    auto created = m_taps.createListenOnlyTap(events, [self](ModifierEventType type, ModifierFlags flags) {
        if (self)
            self->handleGlobalEventTap(type, flags);
    });
    if (!created) {
        Log::line(created.error() == ModifierEventTapError::runLoopSourceNotCreated
                      ? QStringLiteral("⚠️ Global push-to-talk: couldn't create event tap run loop source")
                      : QStringLiteral("⚠️ Global push-to-talk: couldn't create CGEvent tap"));
        return;
    }
    m_globalEventTap = std::move(created.value());
    m_globalEventTap->setEnabled(true);
}

void GlobalPushToTalkShortcutMonitor::stop()
{
    // The detector is cleared first so that a later start() begins from a released chord. The
    // false flag is emitted even when nothing was held.
    m_isShortcutCurrentlyPressed.reset();
    emit isShortcutCurrentlyPressedChanged(false);
    m_globalEventTap.reset();
}

void GlobalPushToTalkShortcutMonitor::handleGlobalEventTap(ModifierEventType type, ModifierFlags flags)
{
    switch (type) {
    // A tap that reports it was disabled is re-enabled in place, keeping the detector's held
    // state.
    case ModifierEventType::tapDisabledByTimeout:
    case ModifierEventType::tapDisabledByUserInput:
        if (m_globalEventTap)
            m_globalEventTap->setEnabled(true);
        return;
    case ModifierEventType::flagsChanged:
        break;
    default:
        // Key presses and releases, with or without the chord, change nothing.
        return;
    }

    // Only a change in whether both chord bits are set yields an edge. Pressing Shift while
    // Control+Option is held gives none, and dropping Option gives the release.
    const auto edge = m_isShortcutCurrentlyPressed.update(FennetPushToTalkShortcut::chordMask, flags);
    if (edge == ModifierChordEdgeDetector::Edge::none)
        return;
    const bool pressed = edge == ModifierChordEdgeDetector::Edge::wentDown;
    // An observer of the flag may stop or destroy the monitor before the transition goes out.
    QPointer<GlobalPushToTalkShortcutMonitor> self(this);
    emit isShortcutCurrentlyPressedChanged(pressed);
    // No transition goes out if an observer of the flag destroyed the monitor.
    if (!self)
        return;
    emit shortcutTransitionPublisher(pressed ? ShortcutTransition::pressed : ShortcutTransition::released);
}
