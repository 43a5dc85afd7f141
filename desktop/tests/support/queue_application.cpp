/*
 * Tasks queue up under one mutex from whichever thread posts them and run later, unlocked, on the
 * thread that calls `run_pending` or `run_until`.
 */
#include "support/queue_application.hpp"

namespace test_support {

void QueueApplication::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_posted.notify_all();
}

int QueueApplication::run_pending() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        // Swapping empties the queue before anything runs, so a task may post again without
        // deadlock; its new task waits for the next call.
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
    return static_cast<int>(tasks.size());
}

void QueueApplication::run_until(const std::function<bool()>& done) {
    while (!done()) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_posted.wait(lock, [this] { return !m_tasks.empty(); });
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

}  // namespace test_support
