#pragma once
/// The desktop application: event loop, windows with web views, IPC dispatch and events.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "framework/app_context.hpp"
#include "framework/call_body_sink.hpp"
#include "framework/ipc.hpp"

namespace framework {

class FacilityRegistry;

/// Events of the run loop, in the order they can occur.
enum class RunEvent { ready, exit_requested, exit };

/// A close request of a window; a listener may prevent it (the window then stays).
struct CloseRequest {
    std::string window_label;
    bool prevented = false;
    void prevent() { prevented = true; }
};

/// A window of the application. Main-thread only.
class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    virtual void set_focus() = 0;
    virtual void close() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
};

/// Takes a shell command; returns false when the name is not one of the shell's.
using CommandHandler = std::function<bool(Invocation&)>;

class Application {
  public:
    /// Builds the application from its context. GTK is initialised here; fails without a display.
    static common::result<std::unique_ptr<Application>> create(AppContext context);
    virtual ~Application() = default;

    /// Runs the event loop until an exit was requested and delivered; returns the exit code.
    /// Creates the context's windows, calls the setup hook, then delivers `ready`.
    virtual int run() = 0;
    /// Queues `task` to run on the main thread; never blocks, callable from any thread.
    virtual void post(std::function<void()> task) = 0;
    /// Ends the loop with `code` after delivering the exit event. Callable from any thread.
    virtual void request_exit(int code) = 0;

    /// Called once on the main thread when the loop starts, after the windows exist.
    virtual void set_setup_hook(std::function<void(Application&)> hook) = 0;
    virtual void set_run_event_listener(std::function<void(Application&, RunEvent)> listener) = 0;
    /// Sees every close request; without a listener, closing the last window ends the loop with 0.
    virtual void set_close_listener(std::function<void(Application&, CloseRequest&)> listener) = 0;
    /// The one slot for the shell's own commands.
    virtual void set_command_handler(CommandHandler handler) = 0;
    /// Opens the sinks of commands that take a call's following bytes as they arrive. An
    /// application without pages has no call bodies to give them, and keeps none.
    virtual void set_call_body_sink_opener(CallBodySinkOpener) {}
    virtual FacilityRegistry& facilities() = 0;
    virtual const AppContext& context() const = 0;

    /// The window with `label`, or null. Main thread only.
    virtual Window* window(std::string_view label) = 0;
    /// Creates and shows a window from `settings` through the same path as the context's windows.
    virtual common::result<Window*> create_window(const WindowSettings& settings) = 0;

    /// Sends an event to the listeners of every window. Callable from any thread.
    virtual void emit(const std::string& event, OrderedJson payload) = 0;
    /// Sends an event to the listeners of the window `label` only. Callable from any thread.
    virtual void emit_to(const std::string& label, const std::string& event, OrderedJson payload) = 0;
};

}  // namespace framework
