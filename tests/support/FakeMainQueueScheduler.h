#pragma once

#include "platform/MainQueueScheduler.h"

#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <vector>

// Time that moves only when the test says: advance() runs the work that falls due on the way, in
// the order of its due times (then of scheduling), with now() at each one's due time.
class FakeMainQueueScheduler : public MainQueueScheduler {
public:
    Clock::time_point now() const override { return m_now; }

    std::unique_ptr<Item> schedule(Clock::duration delay, std::function<void()> work) override
    {
        auto entry = std::make_shared<Entry>(Entry{m_now + std::max(delay, Clock::duration::zero()), m_next++,
                                                   delay, std::move(work), false});
        m_entries.push_back(entry);
        return std::make_unique<EntryItem>(entry);
    }

    void advance(Clock::duration by)
    {
        const Clock::time_point target = m_now + by;
        while (true) {
            std::shared_ptr<Entry> due;
            for (const auto& entry : m_entries) {
                if (entry->cancelled || entry->due > target)
                    continue;
                if (!due || entry->due < due->due || (entry->due == due->due && entry->order < due->order))
                    due = entry;
            }
            if (!due)
                break;
            m_now = std::max(m_now, due->due);
            std::erase(m_entries, due);
            // The work may cancel its own item or schedule more.
            const std::function<void()> work = std::move(due->work);
            work();
        }
        m_now = target;
    }
    void advanceSeconds(double seconds)
    {
        advance(std::chrono::round<Clock::duration>(std::chrono::duration<double>(seconds)));
    }

    // The delays of the work still pending, in the order it was scheduled, to the millisecond.
    std::vector<qint64> pendingDelaysInMilliseconds() const
    {
        std::vector<qint64> delays;
        for (const auto& entry : m_entries)
            if (!entry->cancelled)
                delays.push_back(std::chrono::round<std::chrono::milliseconds>(entry->delay).count());
        return delays;
    }

private:
    struct Entry {
        Clock::time_point due;
        quint64 order;
        Clock::duration delay;
        std::function<void()> work;
        bool cancelled;
    };
    class EntryItem : public Item {
    public:
        explicit EntryItem(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
        ~EntryItem() override { m_entry->cancelled = true; }

    private:
        std::shared_ptr<Entry> m_entry;
    };

    Clock::time_point m_now{std::chrono::hours(1000)};
    quint64 m_next = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};
