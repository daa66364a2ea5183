#include "BrisvaneApp.h"

#include "CompanionAppDelegate.h"

#include "platform/TerminationSignals.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

BrisvaneApp::BrisvaneApp(QGuiApplication& application, std::unique_ptr<CompanionAppDelegate> delegate,
                         TerminationSignals& terminationSignals, QObject* parent)
    : QObject(parent), m_application(application), m_delegate(std::move(delegate))
{
    // The panel and the overlays come and go; only quitting ends the application.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    CompanionAppDelegate* d = m_delegate.get();
    connect(d, &CompanionAppDelegate::terminationRequested, &m_application, &QCoreApplication::quit,
            Qt::QueuedConnection);
    // Every way of quitting, the end of the session included (its "die" message quits the
    // application), passes through aboutToQuit.
    connect(&m_application, &QCoreApplication::aboutToQuit, d, &CompanionAppDelegate::applicationWillTerminate);
    connect(&terminationSignals, &TerminationSignals::terminationRequested, &m_application,
            &QCoreApplication::quit);
    // The application starts from its login item; a session restoring it as well would only
    // start a second copy.
    connect(&m_application, &QGuiApplication::commitDataRequest, this,
            [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });
    connect(&m_application, &QGuiApplication::saveStateRequest, this,
            [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });

    QTimer::singleShot(0, d, &CompanionAppDelegate::applicationDidFinishLaunching);
}

BrisvaneApp::~BrisvaneApp() = default;

int BrisvaneApp::exec()
{
    return m_application.exec();
}
