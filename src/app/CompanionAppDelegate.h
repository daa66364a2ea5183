#pragma once

#include "companion/CompanionVoiceState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AccessibilityTrust;
class CatOverlay;
class CompanionControl;
class GlobalSummonHotkeyMonitor;
class LoginItemService;
class ModifierEventTapFactory;
class PanelControl;
class SingleInstance;
class UserDefaults;
class WakeWordMonitor;

// The text the cat overlay shows for a voice state while a reply does or does not stream;
// nothing when the overlay hides.
std::optional<QString> catOverlayText(CompanionVoiceState voiceState, bool isStreaming);

// The root of ownership: it makes the wake-word monitor and the companion manager when it is
// made, wires every long-lived object of the system once launching has finished, and stops the
// wake-word monitor and the companion manager at quit. Main thread only.
class CompanionAppDelegate : public QObject {
    Q_OBJECT
public:
    static inline const QString fallbackIdentifier = QStringLiteral("com.quorlfennet.app");
    // Set in the environment of a test host: then any number of copies may run.
    static inline const char* const testHostVariable = "XCTestConfigurationFilePath";

    struct Neighbours {
        UserDefaults& defaults;
        SingleInstance& runningCopies;
        LoginItemService& loginItem;
        // The process-wide overlay; not owned.
        CatOverlay& catOverlay;
        ModifierEventTapFactory& eventTaps;
        AccessibilityTrust& accessibility;
        std::function<std::unique_ptr<WakeWordMonitor>()> makeWakeWordMonitor;
        std::function<std::unique_ptr<CompanionControl>()> makeCompanionManager;
        // Called once, in the copy that stays: what only that copy may make (the screen capturer,
        // say) is made here.
        std::function<std::unique_ptr<PanelControl>(CompanionControl& companionManager)> makePanelManager;
        // The application's identifier and short version; empty when the build gives none.
        QString identifier;
        QString shortVersion;
    };

    explicit CompanionAppDelegate(Neighbours neighbours, QObject* parent = nullptr);
    ~CompanionAppDelegate() override;

    // The launch sequence; once per run.
    void applicationDidFinishLaunching();
    // The teardown at quit; further calls do nothing.
    void applicationWillTerminate();

    PanelControl* menuBarPanelManager() const { return m_menuBarPanelManager.get(); }
    GlobalSummonHotkeyMonitor* globalSummonHotkeyMonitor() const { return m_globalSummonHotkeyMonitor.get(); }
    WakeWordMonitor& wakeWordSidecarMonitor() const { return *m_wakeWordSidecarMonitor; }
    CompanionControl& companionManager() const { return *m_companionManager; }
    bool hasCatOverlaySubscription() const { return m_catOverlayCancellable != nullptr; }

signals:
    // This copy is to end: another copy already runs. The owner quits the application.
    void terminationRequested();

private:
    bool quitIfAnotherCopyIsRunning();
    void subscribeCatOverlay();
    void registerAsLoginItemIfNeeded();

    Neighbours m_neighbours;
    // Declared before their users below so that they are destroyed last.
    std::unique_ptr<WakeWordMonitor> m_wakeWordSidecarMonitor;
    std::unique_ptr<CompanionControl> m_companionManager;
    std::unique_ptr<PanelControl> m_menuBarPanelManager;
    std::unique_ptr<GlobalSummonHotkeyMonitor> m_globalSummonHotkeyMonitor;
    // Ends the cat-overlay subscription when destroyed.
    std::unique_ptr<QObject> m_catOverlayCancellable;
    bool m_hasLaunched = false;
    bool m_hasTerminated = false;
};
