#include "app/BrisvaneApp.h"
#include "app/CompanionAppDelegate.h"

#include "DelegateNeighbourFakes.h"
#include "LogCapture.h"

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
    QStringList& journal = fakes.journal;
    std::optional<LogCapture> log;

    std::unique_ptr<BrisvaneApp> makeApp()
    {
        return std::make_unique<BrisvaneApp>(
            *qGuiApp, std::make_unique<CompanionAppDelegate>(
                          fakes.neighbours(QStringLiteral("com.quorlfennet.app"), QStringLiteral("1.0"))));
    }

    // Runs the loop until the application quits (or 5 s pass, which fails).
    void runUntilQuit(BrisvaneApp& app)
    {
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

    void terminationSignalRunsTheTeardown_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void terminationSignalRunsTheTeardown()
    {
        QFETCH(int, signalNumber);
        auto app = makeApp();
        // The signal arrives once launching has finished.
        QTimer::singleShot(50, this, [signalNumber] { ::raise(signalNumber); });

        runUntilQuit(*app);

        QVERIFY(journal.contains(QStringLiteral("companion:start")));
        QCOMPARE(journal.mid(journal.size() - 2), teardown());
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
        fakes.copies.anotherCopyRunning = true;
        auto app = makeApp();
        runUntilQuit(*app);
        QVERIFY(!journal.contains(QStringLiteral("panel:created")));
        QCOMPARE(journal.mid(journal.size() - 2), teardown());
    }

    void previousHandlersComeBack()
    {
        struct sigaction before {};
        ::sigaction(SIGTERM, nullptr, &before);
        auto app = makeApp();
        struct sigaction during {};
        ::sigaction(SIGTERM, nullptr, &during);
        QVERIFY(during.sa_handler != before.sa_handler);

        app.reset();
        struct sigaction after {};
        ::sigaction(SIGTERM, nullptr, &after);
        QVERIFY(after.sa_handler == before.sa_handler);
    }
};

QTEST_MAIN(TestBrisvaneApp)
#include "tst_BrisvaneApp.moc"
