#pragma once

#include "platform/ModifierChord.h"
#include "platform/ModifierEventTap.h"

#include <QObject>

#include <memory>

namespace FennetPushToTalkShortcut {
Q_NAMESPACE

enum class ShortcutTransition {
    pressed,  // the chord went down
    released, // the chord came up
};
Q_ENUM_NS(ShortcutTransition)

// Control+Option; further modifiers (Shift, Command, fn) do not matter.
inline constexpr ModifierFlags chordMask = ModifierFlag::control | ModifierFlag::alternate; // 0xC0000
}

// Watches the modifier keys system-wide through a listen-only tap and publishes one transition
// when the push-to-talk chord goes down and one when it comes up. Main thread only.
class GlobalPushToTalkShortcutMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isShortcutCurrentlyPressed READ isShortcutCurrentlyPressed NOTIFY
                   isShortcutCurrentlyPressedChanged)
public:
    explicit GlobalPushToTalkShortcutMonitor(ModifierEventTapFactory& taps, QObject* parent = nullptr);
    ~GlobalPushToTalkShortcutMonitor() override;

    bool isShortcutCurrentlyPressed() const { return m_isShortcutCurrentlyPressed.isHeld(); }
    bool isTapInstalled() const { return m_globalEventTap != nullptr; }

    // Installs the tap; does nothing while one is installed. A failed attempt is logged and
    // leaves the monitor stopped, so a later call tries again.
    void start();
    // Removes the tap and forgets a held chord without publishing `released`.
    void stop();

signals:
    // Subscribers get only what is sent after they connected.
    void shortcutTransitionPublisher(FennetPushToTalkShortcut::ShortcutTransition transition);
    // Emitted at every assignment, also when the value stays the same.
    void isShortcutCurrentlyPressedChanged(bool pressed);

private:
    void handleGlobalEventTap(ModifierEventType type, ModifierFlags flags);

    ModifierEventTapFactory& m_taps;
    // Owning the tap also owns its hook into the event loop: one object covers both.
    std::unique_ptr<ModifierEventTap> m_globalEventTap;
    ModifierChordEdgeDetector m_isShortcutCurrentlyPressed;
};
