// The tray item and the chat panel with every real Linux seam, answering from an in-process fake
// worker, for the end-to-end scenario (panel-scenario) to drive with xdotool.
//
//   panel_e2e_host [--grant-all]
//
// --grant-all: the four permission flags read granted (otherwise none is, as before the companion
// manager exists).
//
// Prints "panel-e2e: ..." lines: once it runs, when typing reaches the panel's input field, for
// each request the worker gets, when the trace pill comes and goes, every message once a reply
// has finished, and at quit.
#include "FakeCompanionPermissions.h"
#include "FakeWorker.h"

#include "actuation/ActuationExecutor.h"
#include "actuation/ActuationOverlay.h"
#include "app/MenuBarPanelManager.h"
#include "chat/CompanionScreenCaptureUtility.h"
#include "platform/Log.h"
#include "platform/linux/QtSocketHttpClient.h"
#include "platform/linux/FreedesktopNotificationCenter.h"
#include "platform/linux/GioWorkspace.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "platform/linux/QtScreenList.h"
#include "platform/linux/TrayStatusItem.h"
#include "platform/linux/X11DesktopWatch.h"
#include "platform/linux/X11FloatingPanelHints.h"
#include "platform/linux/X11GlobalPointerMonitor.h"
#include "platform/linux/X11ScreenCaptureAccess.h"
#include "platform/linux/X11ScreenCapturer.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

namespace {

QByteArray delta(const QString& text)
{
    return "data: " + QJsonDocument(QJsonObject{{"type", "delta"}, {"text", text}}).toJson(QJsonDocument::Compact);
}

// A reply streamed in pieces, with an open-application token in the middle.
FakeWorker::Reply streamedReply()
{
    const QStringList pieces = {
        QStringLiteral("I can see "), QStringLiteral("your desktop "), QStringLiteral("with an empty "),
        QStringLiteral("note window. "), QStringLiteral("[OPEN_APP:Fennet Notes]"),
        QStringLiteral("I opened Fennet Notes "), QStringLiteral("for you."),
    };
    FakeWorker::Reply reply = FakeWorker::Reply::http(200);
    for (const QString& piece : pieces)
        reply.line(delta(piece), 250);
    reply.line("data: [DONE]", 100);
    return reply;
}

}

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const bool grantAll = application.arguments().contains(QStringLiteral("--grant-all"));

    FakeWorker worker;
    if (!worker.listen()) {
        Log::line(QStringLiteral("panel-e2e: the fake worker cannot listen"));
        return 1;
    }
    for (int i = 0; i < 3; ++i)
        worker.enqueue(streamedReply());
    // The texts of the last message sent, and whether a screenshot went with them.
    QObject::connect(&worker, &FakeWorker::requestReceived, [&worker](int index) {
        const QJsonArray messages = worker.requests().at(index).json().value(QStringLiteral("messages")).toArray();
        const QJsonValue content = messages.last().toObject().value(QStringLiteral("content"));
        QStringList parts;
        if (content.isString())
            parts.append(content.toString());
        for (const QJsonValue& part : content.toArray()) {
            const QJsonObject object = part.toObject();
            parts.append(object.value(QStringLiteral("type")) == QStringLiteral("image")
                             ? QStringLiteral("<image>")
                             : object.value(QStringLiteral("text")).toString());
        }
        Log::line(QStringLiteral("panel-e2e: worker request ") + QString::number(index + 1) + QStringLiteral(": ")
                  + parts.join(QStringLiteral(" | ")));
    });

    JsonFileUserDefaults defaults(JsonFileUserDefaults::standardPath());
    QtSocketHttpClient http;
    FreedesktopNotificationCenter notifications(QStringLiteral("Quorl Fennet"));
    GioWorkspace workspace;
    X11DesktopWatch desktopWatch;
    QtScreenList screens(&desktopWatch);
    X11ScreenCapturer capturer;
    CompanionScreenCaptureUtility screenCapture(screens, capturer);
    ActuationExecutor applications(workspace);
    X11GlobalPointerMonitorFactory pointerMonitors;
    X11FloatingPanelHints panelHints;
    X11ScreenCaptureAccess screenCaptureAccess;
    FakeCompanionPermissions permissions;
    if (grantAll)
        permissions.grantAll();

    ActuationOverlay& trace = ActuationOverlay::shared();
    trace.setNeighbours(&screens, ActuationOverlay::applicationIconLookup(applications, workspace));
    QObject::connect(&trace, &ActuationOverlay::stateChanged, [](ActuationOverlay::State state) {
        if (state != ActuationOverlay::State::fading)
            Log::line(state == ActuationOverlay::State::showing ? QStringLiteral("panel-e2e: pill shown")
                                                                : QStringLiteral("panel-e2e: pill removed"));
    });

    MenuBarPanelManager manager(
        {defaults, http, screenCapture, trace, applications, workspace, worker.endpoint()}, permissions,
        MenuBarPanelManager::Platform{
            .statusItem = std::make_unique<TrayStatusItem>(&desktopWatch),
            .pointerMonitors = pointerMonitors,
            .panelHints = panelHints,
            .screenCaptureAccess = screenCaptureAccess,
            .notifications = notifications,
            .screens = screens,
        });

    // Typing reaches the input field once the panel is the active window and the field has the
    // focus; the panel is made at its first showing.
    QTimer panelWatch;
    panelWatch.setInterval(50);
    QObject::connect(&panelWatch, &QTimer::timeout, [&manager, &panelWatch] {
        QQuickWindow* panel = manager.panel();
        if (!panel)
            return;
        panelWatch.stop();
        auto report = [panel] {
            const QQuickItem* focus = panel->activeFocusItem();
            if (panel->isActive() && focus && focus->objectName() == QStringLiteral("field"))
                Log::line(QStringLiteral("panel-e2e: typing goes to the input field"));
        };
        QObject::connect(panel, &QQuickWindow::activeFocusItemChanged, panel, report);
        QObject::connect(panel, &QWindow::activeChanged, panel, report);
        report();
    });
    panelWatch.start();

    QuorlFennetChatController& chat = manager.chatController();
    QObject::connect(&chat, &QuorlFennetChatController::isStreamingChanged, [&chat](bool streaming) {
        if (streaming)
            return;
        for (const ChatMessage& message : chat.messages())
            Log::line(QStringLiteral("panel-e2e: message ")
                      + (message.role == ChatRole::user ? QStringLiteral("user: ") : QStringLiteral("assistant: "))
                      + message.text);
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [] { Log::line(QStringLiteral("panel-e2e: quitting")); });

    Log::line(QStringLiteral("panel-e2e: ready"));
    return application.exec();
}
