/*
 * Starts the desktop application. When the first argument is "defaults", it runs that command
 * alone with no GUI. Otherwise it builds one Desktop that holds every platform service and gives
 * the two shared overlays their screens and compositing watch. It then hands CompanionAppDelegate
 * factories that create, when the delegate calls them, the wake-word monitor, the companion
 * manager and the menu-bar panel manager. BrisvaneApp runs the event loop. Desktop lives on main's
 * stack and outlives that loop, which keeps the references the lambdas capture valid.
 */
#include "BrisvaneApp.h"
#include "CompanionAppDelegate.h"
#include "MenuBarPanelManager.h"
#include "PanelNotifications.h"

#include "actuation/ActuationExecutor.h"
#include "actuation/ActuationOverlay.h"
#include "chat/CompanionScreenCaptureUtility.h"
#include "companion/CatCompanionOverlay.h"
#include "companion/CompanionControl.h"
#include "companion/CompanionManager.h"
#include "companion/QuickOverlayWindowManager.h"
#include "platform/linux/QtSocketHttpClient.h"
#include "platform/linux/DefaultsCommand.h"
#include "platform/linux/FreedesktopNotificationCenter.h"
#include "platform/linux/GioWorkspace.h"
#include "platform/linux/InputDeviceMediaAuthorization.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "platform/linux/LargeAllocations.h"
#include "platform/linux/LocalSocketSingleInstance.h"
#include "platform/linux/ParentDeathChildProcessLifetime.h"
#include "platform/linux/PocketSphinxSpeechRecognizer.h"
#include "platform/linux/QtAudioInput.h"
#include "platform/linux/QtScreenList.h"
#include "platform/linux/TrayStatusItem.h"
#include "platform/linux/UnixTerminationSignals.h"
#include "platform/linux/X11AccessibilityTrust.h"
#include "platform/linux/X11CompositingWatch.h"
#include "platform/linux/X11DesktopWatch.h"
#include "platform/linux/X11FloatingPanelHints.h"
#include "platform/linux/X11GraphicsFacts.h"
#include "platform/linux/X11GlobalPointerMonitor.h"
#include "platform/linux/X11ModifierEventTap.h"
#include "platform/linux/X11PermissionProbe.h"
#include "platform/linux/X11ScreenCaptureAccess.h"
#include "platform/linux/X11ScreenCapturer.h"
#include "platform/linux/XdgAutostartLoginItemService.h"
#include "voice/FennetTranscriptionProviderFactory.h"
#include "voice/WakeWordSidecarMonitor.h"

#include <QApplication>
#include <QQuickWindow>

#include <optional>

namespace {

// Used as the notification identifier and the desktop file name, and passed to the delegate.
const QString applicationIdentifier = QStringLiteral("com.quorlfennet.app");

// The desktop's side of the system, made once for the whole run.
struct Desktop {
    // Members are built in declaration order and destroyed in reverse. Whatever a member is handed
    // must therefore be declared above it: desktopWatch before screens, workspace before
    // applications, permissionProbe before both users of it.
    JsonFileUserDefaults defaults{JsonFileUserDefaults::standardPath()};
    QtSocketHttpClient http;
    FreedesktopNotificationCenter notifications{QStringLiteral("Quorl Fennet"), applicationIdentifier};
    GioWorkspace workspace;
    // The bars' reserved strips and the desktop's theme.
    X11DesktopWatch desktopWatch;
    QtScreenList screens{&desktopWatch};
    // Made with the panel manager, in the copy that stays: the capturer redirects every window of
    // the desktop while it exists.
    std::optional<X11ScreenCapturer> capturer;
    // Kept empty until the panel factory runs. It is built over `capturer`, so it has to be
    // emplaced after it.
    std::optional<CompanionScreenCaptureUtility> screenCapture;
    ActuationExecutor applications{workspace};
    X11ModifierEventTapFactory eventTaps;
    // One X connection for the permission poll's two questions.
    std::shared_ptr<X11PermissionProbe> permissionProbe = std::make_shared<X11PermissionProbe>();
    X11AccessibilityTrust accessibility{permissionProbe};
    X11GlobalPointerMonitorFactory pointerMonitors;
    X11FloatingPanelHints panelHints;
    X11CompositingWatch compositing;
    X11ScreenCaptureAccess screenCaptureAccess{permissionProbe};
    LocalSocketSingleInstance runningCopies;
    UnixTerminationSignals terminationSignals;
    ParentDeathChildProcessLifetime childLifetime;
    XdgAutostartLoginItemService loginItem;
    // Push-to-talk dictation.
    QtMainQueueScheduler scheduler;
    QtAudioInput audioInput;
    InputDeviceMediaAuthorization mediaAuthorization;
    PocketSphinxSpeechRecognizer speechRecognizer;
};

}

int main(int argc, char* argv[])
{
    returnLargeAllocationsToTheSystem();
    // Only the bare QCoreApplication is made here, and no Desktop. The arguments after "defaults"
    // go to the command, and its result becomes the exit code.
    if (argc > 1 && qstrcmp(argv[1], "defaults") == 0) {
        QCoreApplication app(argc, argv);
        return runDefaultsCommand(app.arguments().mid(2));
    }

    // The tray item is a Qt Widgets one, hence a QApplication.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorlfennet"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorl Fennet"));
    QApplication::setApplicationVersion(QStringLiteral(QUORLFENNET_VERSION));
    QGuiApplication::setDesktopFileName(applicationIdentifier);
    // Before the first view is made.
    if (chooseSceneGraph(readX11GraphicsFacts()) == SceneGraph::software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    // Declared before `app`, so it is destroyed after the event loop and the delegate have gone.
    Desktop desktop;
    ActuationOverlay& trace = ActuationOverlay::shared();
    CatCompanionOverlay& cat = CatCompanionOverlay::shared();
    cat.setNeighbours(&desktop.screens);
    cat.setCompositing(&desktop.compositing);
    trace.setCompositing(&desktop.compositing);
    trace.setNeighbours(&desktop.screens,
                        ActuationOverlay::applicationIconLookup(desktop.applications, desktop.workspace));

    // The lambdas capture `desktop` by reference and only run when the delegate calls them, which
    // may be well after this point.
    CompanionAppDelegate::Neighbours neighbours{
        desktop.defaults,
        desktop.runningCopies,
        desktop.loginItem,
        cat,
        desktop.eventTaps,
        desktop.accessibility,
        [&desktop] { return std::make_unique<WakeWordSidecarMonitor>(desktop.defaults, desktop.childLifetime); },
        [&desktop]() -> std::unique_ptr<CompanionControl> {
            return std::make_unique<CompanionManager>(CompanionManager::Neighbours{
                .defaults = desktop.defaults,
                .accessibility = desktop.accessibility,
                .screenCaptureAccess = desktop.screenCaptureAccess,
                .mediaAuthorization = desktop.mediaAuthorization,
                .eventTaps = desktop.eventTaps,
                .screens = desktop.screens,
                .scheduler = desktop.scheduler,
                .dictation = {FennetTranscriptionProviderFactory::makeDefaultProvider(desktop.defaults, desktop.http,
                                                                                     desktop.speechRecognizer),
                              desktop.audioInput, desktop.mediaAuthorization, desktop.speechRecognizer,
                              desktop.scheduler},
                .overlayWindowManager = [&desktop] {
                    auto overlay = std::make_unique<QuickOverlayWindowManager>(desktop.screens);
                    overlay->setCompositing(&desktop.compositing);
                    return overlay;
                }(),
                .postDismissPanel = &PanelNotifications::postTapselDismissPanel,
            });
        },
        [&desktop, &trace](CompanionControl& companionManager) -> std::unique_ptr<PanelControl> {
            // The capturer is emplaced only when a panel manager is asked for, and before the
            // utility that is built over it.
            desktop.capturer.emplace();
            desktop.screenCapture.emplace(desktop.screens, *desktop.capturer);
            QuorlFennetChatController::Neighbours chat{
                desktop.defaults, desktop.http, *desktop.screenCapture, trace, desktop.applications,
                desktop.workspace, {}};
            // `quit` and `isApplicationActive` are left empty, so the manager uses
            // QCoreApplication::quit and Qt's application state.
            return std::make_unique<MenuBarPanelManager>(
                chat, companionManager,
                MenuBarPanelManager::Platform{
                    .statusItem = std::make_unique<TrayStatusItem>(&desktop.desktopWatch),
                    .pointerMonitors = desktop.pointerMonitors,
                    .panelHints = desktop.panelHints,
                    .screenCaptureAccess = desktop.screenCaptureAccess,
                    .notifications = desktop.notifications,
                    .screens = desktop.screens,
                    .compositing = &desktop.compositing,
                });
        },
        applicationIdentifier,
        QApplication::applicationVersion(),
    };

    // The delegate is moved into the app. The value exec returns becomes the process's exit code.
    BrisvaneApp app(application, std::make_unique<CompanionAppDelegate>(std::move(neighbours)),
                    desktop.terminationSignals);
    return app.exec();
}
