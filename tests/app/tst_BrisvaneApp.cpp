/*
 * Checks the application object that wraps the delegate. It must stay up without windows, and it
 * must end with the same teardown, sidecar stop and then companion stop, however it quits: by a
 * termination signal, by an ordinary quit, or on its own when another copy is already running.
 * Every fake and the captured log write into one journal, so the order of what happened can be
 * compared directly.
 */
#include "app/BrisvaneApp.h"
#include "app/CompanionAppDelegate.h"

#include "DelegateNeighbourFakes.h"
#include "LogCapture.h"

#include "platform/TerminationSignals.h"

#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <optional>

// The application's life around the delegate: launch once the loop runs, teardown on every way
// of quitting.
class TestBrisvaneApp : public QObject {
    Q_OBJECT

    DelegateNeighbourFakes fakes;
    // The test emits terminationRequested itself, so no real process signal is sent.
    TerminationSignals terminationSignals;
    QStringList& journal = fakes.journal;
    // Optional so that init can start a fresh capture before each test and cleanup can drop it.
    std::optional<LogCapture> log;

    std::unique_ptr<BrisvaneApp> makeApp()
    {
        return std::make_unique<BrisvaneApp>(
            *qGuiApp, std::make_unique<CompanionAppDelegate>(
                          fakes.neighbours(QStringLiteral("com.quorlfennet.app"), QStringLiteral("1.0"))),
            terminationSignals);
    }

    // Runs the loop until the application quits (or 5 s pass, which fails).
    void runUntilQuit(BrisvaneApp& app)
    {
        // If the application never quits, the failsafe ends the loop with code 1, so exec's result
        // fails the check below.
        QTimer failsafe;
        failsafe.setSingleShot(true);
        bool timedOut = false;
        connect(&failsafe, &QTimer::timeout, this, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        failsafe.start(5000);
        QCOMPARE(app.exec(), 0);
        QVERIFY(!timedOut);
    }

    QStringList teardown() const
    {
        // The last two journal entries every way of quitting must leave, in this order.
        return {QStringLiteral("wake:stop"), QStringLiteral("companion:stop")};
    }

private slots:
    void init()
    {
        journal.clear();
        fakes.copies.anotherCopyRunning = false;
        fakes.trust.trusted = true;
        log.emplace(journal, QStringLiteral("log:"));
    }
    void cleanup() { log.reset(); }

    void staysUpWithoutWindows() { QVERIFY(makeApp() && !QGuiApplication::quitOnLastWindowClosed()); }

    void terminationRequestRunsTheTeardown()
    {
        auto app = makeApp();
        // The request arrives once launching has finished.
        QTimer::singleShot(50, this, [this] { emit terminationSignals.terminationRequested(SIGTERM); });

        runUntilQuit(*app);

        QVERIFY(journal.contains(QStringLiteral("companion:start")));
        QCOMPARE(journal.mid(journal.size() - 2), teardown());
        // The termination path must stop the companion exactly once.
        QCOMPARE(journal.count(QStringLiteral("companion:stop")), 1);
    }

    void quittingRunsTheTeardown()
    {
        auto app = makeApp();
        QTimer::singleShot(50, qApp, &QCoreApplication::quit);
        runUntilQuit(*app);
        QCOMPARE(journal.mid(journal.size() - 2), teardown());
    }

    void secondCopyQuitsOnItsOwn()
    {
        // With another copy running, launch ends the application by itself; nothing in this test
        // calls quit.
        fakes.copies.anotherCopyRunning = true;
        auto app = makeApp();
        runUntilQuit(*app);
        QVERIFY(!journal.contains(QStringLiteral("panel:created")));
        QCOMPARE(journal.mid(journal.size() - 2), teardown());
    }
};

QTEST_MAIN(TestBrisvaneApp)
#include "tst_BrisvaneApp.moc"
