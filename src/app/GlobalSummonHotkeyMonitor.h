#pragma once

#include "platform/ModifierChord.h"
#include "platform/ModifierEventTap.h"

#include <QObject>

#include <functional>
#include <memory>

class AccessibilityTrust;
class QTimer;

// The modifier chord that summons the chat panel.
enum class SummonChord {
    fnControl,     // the chord at start
    controlOption, // the fallback once the first tap could not be made
};

namespace SummonChordMask {
inline constexpr ModifierFlags fnControl = ModifierFlag::secondaryFn | ModifierFlag::control;    // 0x840000
inline constexpr ModifierFlags controlOption = ModifierFlag::control | ModifierFlag::alternate; // 0xC0000
}

constexpr ModifierFlags summonChordMask(SummonChord chord)
{
    return chord == SummonChord::fnControl ? SummonChordMask::fnControl : SummonChordMask::controlOption;
}

// Watches modifier changes system-wide through a listen-only tap and calls
// onSummonChordActivated each time the chord goes from released to held. Main thread only.
class GlobalSummonHotkeyMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int tapInstallRetryIntervalMs = 3000;

    GlobalSummonHotkeyMonitor(ModifierEventTapFactory& taps, AccessibilityTrust& trust,
                              QObject* parent = nullptr);
    ~GlobalSummonHotkeyMonitor() override;

    // Set by the owner before start; called synchronously from the tap's event.
    std::function<void()> onSummonChordActivated;

    SummonChord activeChord() const { return m_activeChord; }
    bool isTapInstalled() const { return m_globalEventTap != nullptr; }
    bool isRetryingTapInstall() const { return m_tapInstallRetryTimer != nullptr; }

    // Installs the tap, or arranges retries every 3 s; does nothing while a tap is installed.
    void start();
    // Removes the tap and the retries; the active chord keeps its value.
    void stop();

private:
    void installEventTap();
    void scheduleTapInstallRetry();
    void endTapInstallRetry();
    void handleGlobalEventTap(ModifierEventType type, ModifierFlags flags);

    ModifierEventTapFactory& m_taps;
    AccessibilityTrust& m_trust;

    SummonChord m_activeChord = SummonChord::fnControl;
    // Owning the tap also owns its hook into the event loop: one object covers both.
    std::unique_ptr<ModifierEventTap> m_globalEventTap;
    QTimer* m_tapInstallRetryTimer = nullptr;
    bool m_hasPromptedForAccessibilityPermission = false;
    // Whether the chord was held at the last flags-changed event.
    ModifierChordEdgeDetector m_wasSummonChordPreviouslyActive;
};
