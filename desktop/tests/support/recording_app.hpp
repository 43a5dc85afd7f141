/*
 * Stands in for the application and its windows, writing window commands and exit requests as text
 * into one log. The app owns both the log and the windows, and its windows append to that log
 * through a reference, so entries from different windows keep the order of the calls. Posted tasks
 * run at once on the calling thread, while hooks, listeners and emitted events are dropped.
 */
#pragma once
/// An application without a toolkit for handler tests: its windows record the operations asked
/// of them, and exit requests are recorded instead of ending anything.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/application.hpp"
#include "framework/facility.hpp"

namespace test_support {

class RecordingWindow final : public framework::Window {
  public:
    RecordingWindow(std::string label, std::vector<std::string>& log)
        : m_label(std::move(label)), m_log(log) {}
    const std::string& label() const override { return m_label; }
    void show() override { record("show"); }
    void hide() override { record("hide"); }
    void unminimize() override { record("unminimize"); }
    void set_focus() override { record("set_focus"); }
    void close() override { record("close"); }
    // The two state queries are fixed and leave no log entry: after `hide` the window still says
    // it is visible.
    bool is_visible() const override { return true; }
    bool is_minimized() const override { return false; }

  private:
    void record(const char* what) { m_log.push_back(m_label + "." + what); }
    std::string m_label;
    std::vector<std::string>& m_log;
};

class RecordingApp final : public framework::Application {
  public:
    /// Everything asked of the windows and of the application, in order ("main.show", "exit 0").
    std::vector<std::string> log;

    void add_window(const std::string& label) {
        // A label already present gets a fresh window and the old one is destroyed, so pointers to
        // the old one must not be kept.
        m_windows[label] = std::make_unique<RecordingWindow>(label, log);
    }

    int run() override { return 0; }
    void post(std::function<void()> task) override { task(); }
    void request_exit(int code) override { log.push_back("exit " + std::to_string(code)); }
    void set_setup_hook(std::function<void(Application&)>) override {}
    void set_run_event_listener(std::function<void(Application&, framework::RunEvent)>) override {}
    void set_close_listener(std::function<void(Application&, framework::CloseRequest&)>) override {}
    void set_command_handler(framework::CommandHandler) override {}
    framework::FacilityRegistry& facilities() override { return m_facilities; }
    const framework::AppContext& context() const override { return m_context; }
    framework::Window* window(std::string_view label) override {
        auto it = m_windows.find(std::string(label));
        return it == m_windows.end() ? nullptr : it->second.get();
    }
    // Only the label of the settings is used, and creation itself adds nothing to the log.
    common::result<framework::Window*> create_window(const framework::WindowSettings& settings) override {
        add_window(settings.label);
        return window(settings.label);
    }
    void emit(const std::string&, framework::OrderedJson) override {}
    void emit_to(const std::string&, const std::string&, framework::OrderedJson) override {}

  private:
    // Declared after `log`, so the windows are destroyed first, while the log they refer to still
    // exists.
    std::map<std::string, std::unique_ptr<RecordingWindow>> m_windows;
    framework::FacilityRegistry m_facilities;
    framework::AppContext m_context;
};

}  // namespace test_support
