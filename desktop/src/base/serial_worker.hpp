#pragma once
/// One thread that runs tasks one at a time in the order they were queued.
///
/// The skills and plugins commands run here: off the window's thread, so a slow body never
/// freezes the window, and never two at once, since their metadata files are changed by
/// whole-file read-modify-write.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::base {

class SerialWorker {
  public:
    SerialWorker();
    /// Finishes the task that is running, drops the queued ones and joins the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    /// Queues `task` behind every task queued before it; never blocks on the tasks.
    void post(std::function<void()> task);
    /// Queues `task` and waits until it has run. On the worker's own thread it runs at once.
    void run_and_wait(std::function<void()> task);
    /// Stops as the destructor does; later posts are dropped.
    void stop();

  private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace tarnwick::base
