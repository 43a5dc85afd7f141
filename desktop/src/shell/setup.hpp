#pragma once
/// The setup hook and the exit sequence of the shell.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/app_handle.hpp"
#include "framework/application.hpp"

namespace tarnwick::shell {

/// Whether the operating-system build is new enough for the engine.
bool windows_build_supported();
/// The blocking error message of the build gate.
void show_version_too_low_dialog();

/// What the setup hook calls outside itself; the defaults are the real ones.
struct SetupServices {
    std::function<void(framework::Application&)> create_tray;
    std::function<bool()> build_supported;
    std::function<void()> version_too_low_dialog;
    /// Ends the process at once with the code: no exit event, no clean-up.
    std::function<void(int)> hard_exit;
    /// The raw value of TARNWICK_ENGINE_URL, none when unset.
    std::function<std::optional<std::string>()> engine_url_variable;
    std::function<std::uint16_t()> free_port;

    static SetupServices real();
};

/// The setup hook: tray, run-state record, engine endpoint, build gate, ServerState, the shipped
/// skills and plugins, then the started line. Runs on the main thread once the windows exist.
void setup_app(base::AppHandle& app, const SetupServices& services = SetupServices::real());

/// The run-event callback: on the exit event marks the run clean, then kills the companion
/// and then the engine, without waiting for either.
void on_run_event(base::AppHandle& app, framework::RunEvent event);

}  // namespace tarnwick::shell
