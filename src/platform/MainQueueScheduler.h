#pragma once

#include <QtGlobal>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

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

    virtual ~MainQueueScheduler() = default;

    virtual Clock::time_point now() const = 0;
    // Runs `work` once `delay` has passed, unless the returned item is gone by then.
    [[nodiscard]] virtual std::unique_ptr<Item> schedule(Clock::duration delay, std::function<void()> work) = 0;

    // `co_await scheduler.after(delay)` resumes the coroutine on the main thread once `delay` has
    // passed. The scheduler must outlive the wait.
    auto after(Clock::duration delay)
    {
        struct Awaiter {
            MainQueueScheduler& scheduler;
            Clock::duration delay;
            std::unique_ptr<Item> item;

            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> waiting)
            {
                item = scheduler.schedule(delay, [waiting] { waiting.resume(); });
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this, delay, nullptr};
    }
};

// Single-shot precise timers of the Qt event loop.
class QtMainQueueScheduler : public MainQueueScheduler {
public:
    Clock::time_point now() const override { return Clock::now(); }
    std::unique_ptr<Item> schedule(Clock::duration delay, std::function<void()> work) override;
};
