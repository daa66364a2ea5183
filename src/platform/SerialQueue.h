#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A serial queue: work items run one after another, in the order they were enqueued, on a thread
// of the queue's own. async() never waits for the queue, so any thread may use it, the audio
// thread included.
//
// Destroying the queue runs the items still queued, then ends its thread; it must not be
// destroyed from one of its own work items.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    void async(std::function<void()> work);
    // Runs `work` on the queue after everything enqueued before it, and waits until it has run.
    // Never from one of the queue's own work items.
    void sync(const std::function<void()>& work);

private:
    void run();

    const QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_items;
    bool m_stopping = false;
    std::thread m_thread;
};
