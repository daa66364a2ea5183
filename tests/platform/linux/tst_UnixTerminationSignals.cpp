/*
 * Checks that UnixTerminationSignals turns a raised SIGTERM or SIGINT into exactly one
 * terminationRequested emission carrying that signal number, and that destroying it reinstalls
 * whatever handlers were in place before it was built. installedHandler reads the current handler
 * without changing it.
 */
#include "platform/linux/UnixTerminationSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <optional>

// SIGTERM and SIGINT as requests on the main thread, and the handlers they replace.
class TestUnixTerminationSignals : public QObject {
    Q_OBJECT

    static void (*installedHandler(int signalNumber))(int)
    {
        // Passing nullptr as the new action makes sigaction only report the current one.
        struct sigaction current {};
        ::sigaction(signalNumber, nullptr, &current);
        return current.sa_handler;
    }

private slots:
    void signalBecomesARequest_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void signalBecomesARequest()
    {
        QFETCH(int, signalNumber);
        UnixTerminationSignals handlers;
        QSignalSpy requests(&handlers, &TerminationSignals::terminationRequested);

        ::raise(signalNumber);

        // QTRY_COMPARE keeps the event loop running until the count reaches one, so an emission
        // that arrives after raise() returns is still counted.
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(0).toInt(), signalNumber);
    }

    void previousHandlersComeBack()
    {
        const auto termBefore = installedHandler(SIGTERM);
        const auto intBefore = installedHandler(SIGINT);
        // The object sits in an optional so reset() can destroy it mid-test and the handlers can
        // be compared afterwards.
        std::optional<UnixTerminationSignals> handlers(std::in_place);
        QVERIFY(installedHandler(SIGTERM) != termBefore);
        QVERIFY(installedHandler(SIGINT) != intBefore);

        handlers.reset();
        QVERIFY(installedHandler(SIGTERM) == termBefore);
        QVERIFY(installedHandler(SIGINT) == intBefore);
    }
};

QTEST_GUILESS_MAIN(TestUnixTerminationSignals)
#include "tst_UnixTerminationSignals.moc"
