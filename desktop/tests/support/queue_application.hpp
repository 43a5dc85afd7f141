#pragma once
/// An application whose main loop is the test's own thread: `post` queues tasks, and the test
/// runs them with `run_pending` or `run_until`. For tests of code that answers through the main
/// loop without a display.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "support/no_window_application.hpp"

namespace test_support {

class QueueApplication : public NoWindowApplication {
  public:
    void post(std::function<void()> task) override;

    /// Runs the tasks queued so far; returns how many ran.
    int run_pending();
    /// Runs tasks as they arrive until `done` holds (checked after each task).
    void run_until(const std::function<bool()>& done);

  private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

}  // namespace test_support
