#pragma once
/// An application whose main loop is the test's own thread: `post` queues tasks, and the test
/// runs them with `run_pending` or `run_until`. For tests of code that answers through the main
/// loop without a display.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "framework/application.hpp"
#include "framework/facility.hpp"

namespace test_support {

class QueueApplication : public framework::Application {
public:
    int run() override { return 0; }
    void post(std::function<void()> task) override;
    void request_exit(int) override {}
    void set_setup_hook(std::function<void(Application&)>) override {}
    void set_run_event_listener(std::function<void(Application&, framework::RunEvent)>) override {}
    void set_close_listener(std::function<void(Application&, framework::CloseRequest&)>) override {}
    void set_command_handler(framework::CommandHandler) override {}
    framework::FacilityRegistry& facilities() override { return m_facilities; }
    const framework::AppContext& context() const override { return m_context; }
    framework::Window* window(std::string_view) override { return nullptr; }
    common::result<framework::Window*> create_window(const framework::WindowSettings&) override {
        return common::fail("no windows in tests");
    }
    void emit(const std::string&, nlohmann::json) override {}
    void emit_to(const std::string&, const std::string&, nlohmann::json) override {}

    /// Runs the tasks queued so far; returns how many ran.
    int run_pending();
    /// Runs tasks as they arrive until `done` holds (checked after each task).
    void run_until(const std::function<bool()>& done);

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
    framework::FacilityRegistry m_facilities;
    framework::AppContext m_context;
};

}  // namespace test_support
