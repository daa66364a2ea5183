#include "app/BrisvaneApp.h"
#include "app/CompanionAppDelegate.h"

#include "FakeAccessibilityTrust.h"
#include "FakeCompanion.h"
#include "FakeLoginItemService.h"
#include "FakeModifierEventTap.h"
#include "FakePanelControl.h"
#include "FakeSingleInstance.h"
#include "FakeWorkspace.h"
#include "MemoryUserDefaults.h"
#include "RecordingActuation.h"
#include "ScriptedHttpClient.h"

#include "platform/Log.h"

#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <csignal>

// The application's life around the delegate: launch once the loop runs, teardown on every way
// of quitting.
class TestBrisvaneApp : public QObject {
    Q_OBJECT

    QStringList journal;
    MemoryUserDefaults defaults;
    FakeSingleInstance copies;
    FakeLoginItemService loginItem;
    RecordingCatOverlay cat{journal};
    FakeModifierEventTapFactory taps;
    FakeAccessibilityTrust trust;
    ScriptedHttpClient http;
    FakeScreenCaptureSource screenCapture;
    RecordingActuation actuation;
    FakeWorkspace workspace;
    Log::Sink previousSink;

    std::unique_ptr<BrisvaneApp> makeApp()
    {
        CompanionAppDelegate::Neighbours neighbours{
            defaults, copies, loginItem, cat, taps, trust,
            [this] { return std::make_unique<RecordingWakeWordMonitor>(journal); },
            [this] { return std::make_unique<FakeCompanionControl>(journal); },
            [this](CompanionControl&) {
                return std::make_unique<FakePanelControl>(
                    journal, QuorlFennetChatController::Neighbours{defaults, http, screenCapture, actuation,
                                                                   actuation, workspace, {}});
            },
            QStringLiteral("com.quorlfennet.app"),
            QStringLiteral("1.0"),
        };
        return std::make_unique<BrisvaneApp>(*qGuiApp, std::make_unique<CompanionAppDelegate>(std::move(neighbours)));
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
        copies.anotherCopyRunning = false;
        trust.trusted = true;
        previousSink = Log::setSink([this](const QString& line) { journal.append(QStringLiteral("log:") + line); });
    }
    void cleanup() { Log::setSink(previousSink); }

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
        copies.anotherCopyRunning = true;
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
