#include "MainQueueScheduler.h"

#include <QPointer>
#include <QTimer>

namespace {

class TimerItem : public MainQueueScheduler::Item {
public:
    explicit TimerItem(QTimer* timer) : m_timer(timer) {}
    // Later, not now: the item may go from inside the timer's own timeout.
    ~TimerItem() override
    {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }

private:
    QPointer<QTimer> m_timer;
};

}

MainQueueScheduler::~MainQueueScheduler()
{
    m_isGoing = true;
    while (!m_waits.empty())
        m_waits.front()->finish(false);
}

std::unique_ptr<MainQueueScheduler::Item> QtMainQueueScheduler::schedule(Clock::duration delay,
                                                                          std::function<void()> work)
{
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    // A precise timer never fires early; a coarse one may by up to 5 %.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [work = std::move(work)] { work(); });
    timer->start(std::chrono::ceil<std::chrono::milliseconds>(delay));
    return std::make_unique<TimerItem>(timer);
}
