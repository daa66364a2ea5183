/*
 * Tests QtMainQueueScheduler. schedule(delay, work) returns an Item whose destruction cancels work
 * that has not run yet. after(delay) can be awaited and yields true once the delay has passed, or
 * false at once when the scheduler is destroyed first.
 */
#include "platform/MainQueueScheduler.h"

#include <QElapsedTimer>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace std::chrono_literals;

class TestQtMainQueueScheduler : public QObject {
    Q_OBJECT

private slots:
    void runsOnceTheDelayHasPassed();
    void destroyingTheItemCancelsTheWork();
    void theWorkMayDestroyItsOwnItem();
    void awaitingResumesAfterTheDelay();
    void awaitingEndsWhenTheSchedulerGoes();
};

void TestQtMainQueueScheduler::runsOnceTheDelayHasPassed()
{
    QtMainQueueScheduler scheduler;
    QElapsedTimer clock;
    clock.start();
    qint64 ranAfter = -1;
    // The item is kept alive until the end of the test, since dropping it would cancel the work.
    const auto item = scheduler.schedule(60ms, [&] { ranAfter = clock.elapsed(); });
    QTRY_VERIFY(ranAfter >= 0);
    // Only a lower bound is checked: the work must not run before 60 ms.
    QVERIFY2(ranAfter >= 60, qPrintable(QString::number(ranAfter)));
}

void TestQtMainQueueScheduler::destroyingTheItemCancelsTheWork()
{
    QtMainQueueScheduler scheduler;
    bool ran = false;
    auto item = scheduler.schedule(10ms, [&] { ran = true; });
    item.reset();
    QTest::qWait(50);
    QVERIFY(!ran);
}

void TestQtMainQueueScheduler::theWorkMayDestroyItsOwnItem()
{
    QtMainQueueScheduler scheduler;
    std::unique_ptr<MainQueueScheduler::Item> item;
    int runs = 0;
    // The work destroys the item that owns it while it runs; this must neither crash nor run the
    // work again.
    item = scheduler.schedule(5ms, [&] {
        ++runs;
        item.reset();
    });
    QTRY_COMPARE(runs, 1);
    QVERIFY(!item);
    QTest::qWait(30);
    QCOMPARE(runs, 1);
}

void TestQtMainQueueScheduler::awaitingResumesAfterTheDelay()
{
    QtMainQueueScheduler scheduler;
    const auto start = scheduler.now();
    bool resumed = false;
    auto wait = [&]() -> QCoro::Task<> {
        resumed = co_await scheduler.after(30ms);
    };
    const QCoro::Task<> task = wait();
    QVERIFY(!resumed);
    QTRY_VERIFY(resumed);
    QVERIFY(scheduler.now() - start >= 30ms);
}

void TestQtMainQueueScheduler::awaitingEndsWhenTheSchedulerGoes()
{
    auto scheduler = std::make_unique<QtMainQueueScheduler>();
    std::optional<bool> passed;
    // An hour-long delay means only destroying the scheduler can end this wait.
    auto wait = [&]() -> QCoro::Task<> { passed = co_await scheduler->after(1h); };
    const QCoro::Task<> task = wait();
    QVERIFY(!passed);
    scheduler.reset();
    // At once, told that the delay did not pass; nothing is left waiting for the timer.
    QVERIFY(task.isReady());
    QCOMPARE(passed, std::optional(false));
}

QTEST_GUILESS_MAIN(TestQtMainQueueScheduler)
#include "tst_QtMainQueueScheduler.moc"
