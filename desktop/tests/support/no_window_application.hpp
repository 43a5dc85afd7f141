#pragma once
/// An application without windows or a loop, for tests of code that only needs the handle:
/// `post` runs the task at once on the calling thread, everything else does nothing.

#include <functional>

#include "framework/application.hpp"
#include "framework/facility.hpp"

namespace test_support {

class NoWindowApplication : public framework::Application {
  public:
    int run() override { return 0; }
    void post(std::function<void()> task) override { task(); }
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
    void emit(const std::string&, framework::OrderedJson) override {}
    void emit_to(const std::string&, const std::string&, framework::OrderedJson) override {}

  private:
    framework::FacilityRegistry m_facilities;
    framework::AppContext m_context;
};

}  // namespace test_support
