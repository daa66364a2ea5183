/*
 * Runs work items one at a time and in order, on a thread of its own: async queues an item and
 * returns, sync blocks until its item has run, and the destructor lets everything already queued
 * run before it joins.
 */
#include "SerialQueue.h"

#include <pthread.h>

SerialQueue::SerialQueue(QString label) : m_label(std::move(label)), m_thread([this] { run(); })
{
    // Thread names are cut at 15 bytes; the end of the label tells queues apart best.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(m_thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        const std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work)
{
    // These locals can live on the caller's stack because the caller stays blocked here until the
    // item has set done.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        work();
        const std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || !m_items.empty(); });
        // Reached only when stopping with the queue empty, so items queued before destruction
        // still run.
        if (m_items.empty())
            return;
        std::function<void()> work = std::move(m_items.front());
        m_items.pop_front();
        lock.unlock();
        work();
        // The item's captures go before the next one runs.
        work = nullptr;
        lock.lock();
    }
}
