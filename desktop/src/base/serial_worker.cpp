/*
 * Feeds a single thread from a locked queue, so tasks run one after another in posting order.
 * Stopping sets a flag under the same lock, lets the running task end, and discards the rest.
 */
#include "base/serial_worker.hpp"

#include <future>
#include <memory>

namespace tarnwick::base {

SerialWorker::SerialWorker() : m_thread([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    stop();
}

void SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialWorker::run_and_wait(std::function<void()> task) {
    // Waiting here for a task queued behind the current one would never end.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        task();
        return;
    }
    // A task dropped by `stop` releases the promise, which wakes the waiter as well.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        // The task is captured by reference, which holds because the caller stays blocked until it
        // has run or been dropped.
        m_queue.push_back([&task, finished = std::move(finished)] {
            task();
            finished->set_value();
        });
    }
    m_wake.notify_one();
    done.wait();
}

void SerialWorker::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // A task may itself call stop, and a thread cannot join itself.
    if (m_thread.joinable() && std::this_thread::get_id() != m_thread.get_id()) m_thread.join();
    // Dropped tasks are destroyed after the lock is released, so their destructors may call back
    // into the worker.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_queue);
    }
}

void SerialWorker::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Checked before the queue, so stopping wins over waiting tasks.
            if (m_stopping) return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Run without the lock, so that others, and the task itself, can post meanwhile.
        task();
    }
}

}  // namespace tarnwick::base
