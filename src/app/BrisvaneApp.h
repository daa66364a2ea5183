#pragma once

#include <QObject>

#include <memory>

class CompanionAppDelegate;
class QGuiApplication;
class TerminationSignals;

// The application: a menu-bar application with no main window, whose life the delegate follows.
// It hands the delegate the end of launching once the event loop runs and the teardown when the
// application quits, whichever way the quit comes: the quit item, a termination signal, or the end of
// the desktop session. A copy that must not run (another one runs) is quit here.
class BrisvaneApp : public QObject {
    Q_OBJECT
public:
    BrisvaneApp(QGuiApplication& application, std::unique_ptr<CompanionAppDelegate> delegate,
                TerminationSignals& terminationSignals, QObject* parent = nullptr);
    ~BrisvaneApp() override;

    CompanionAppDelegate& delegate() const { return *m_delegate; }

    // Runs the event loop until the application quits; its exit code.
    int exec();

private:
    QGuiApplication& m_application;
    std::unique_ptr<CompanionAppDelegate> m_delegate;
};
