#pragma once

#include <QtGlobal>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Delayed work on the main thread, and the monotonic clock its delays are measured with. Tests
// move this time by hand. Main thread only.
class MainQueueScheduler {
public:
    using Clock = std::chrono::steady_clock;

    // A piece of scheduled work; destroying it before the work ran cancels the work. It may be
    // destroyed from inside its own work.
    class Item {
    public:
        virtual ~Item() = default;
    };

    // Waits still pending go on now (see after()).
    virtual ~MainQueueScheduler();

    virtual Clock::time_point now() const = 0;
    // Runs `work` once `delay` has passed, unless the returned item is gone by then.
    [[nodiscard]] virtual std::unique_ptr<Item> schedule(Clock::duration delay, std::function<void()> work) = 0;

    class Wait;
    // `co_await scheduler.after(delay)` resumes the coroutine on the main thread once `delay` has
    // passed, with true. A wait still pending when the scheduler goes away is resumed from its
    // destructor with false: no coroutine is left suspended for ever, and the waiting one must not
    // use the scheduler again.
    Wait after(Clock::duration delay);

private:
    std::vector<Wait*> m_waits;
    bool m_isGoing = false;
};

class MainQueueScheduler::Wait {
public:
    Wait(MainQueueScheduler& scheduler, Clock::duration delay) : m_scheduler(&scheduler), m_delay(delay) {}
    // Moved only before it is awaited.
    Wait(Wait&& other) noexcept : m_scheduler(std::exchange(other.m_scheduler, nullptr)), m_delay(other.m_delay) {}
    Wait& operator=(Wait&&) = delete;
    ~Wait()
    {
        if (m_scheduler)
            std::erase(m_scheduler->m_waits, this);
    }

    bool await_ready() const noexcept { return m_scheduler->m_isGoing; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_waiting = waiting;
        m_scheduler->m_waits.push_back(this);
        m_item = m_scheduler->schedule(m_delay, [this] { finish(true); });
    }
    bool await_resume() const noexcept { return m_passed; }

private:
    friend class MainQueueScheduler;
    // Nothing of the wait may be used after the resume: the coroutine ends it.
    void finish(bool passed)
    {
        std::erase(m_scheduler->m_waits, this);
        m_scheduler = nullptr;
        m_passed = passed;
        std::exchange(m_waiting, {}).resume();
    }

    MainQueueScheduler* m_scheduler;
    Clock::duration m_delay;
    std::unique_ptr<Item> m_item;
    std::coroutine_handle<> m_waiting;
    bool m_passed = false;
};

inline MainQueueScheduler::Wait MainQueueScheduler::after(Clock::duration delay)
{
    return Wait(*this, delay);
}

// Single-shot precise timers of the Qt event loop.
class QtMainQueueScheduler : public MainQueueScheduler {
public:
    Clock::time_point now() const override { return Clock::now(); }
    std::unique_ptr<Item> schedule(Clock::duration delay, std::function<void()> work) override;
};
