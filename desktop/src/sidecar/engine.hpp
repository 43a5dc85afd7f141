#pragma once
/// Starting the engine child and pumping its output to the console and its daily log file.

#include <filesystem>
#include <memory>

#include "common/result.hpp"
#include "platform/child_process.hpp"
#include "sidecar/config_variables.hpp"
#include "sidecar/server_state.hpp"
#include "sidecar/sidecar_log.hpp"
#include "sidecar/sidecar_state.hpp"

namespace boost::asio {
class io_context;
}

namespace tarnwick::sidecar {

/// What start_engine needs besides the states.
struct EngineLaunch {
    /// Folder that holds the `engine` program (the shell's own executable folder).
    common::result<std::filesystem::path> program_dir;
    /// The application's resource folder, or why it is unavailable.
    common::result<std::filesystem::path> resource_dir;
    /// The configuration folder that holds engine.json.
    std::filesystem::path config_dir;
    /// Folder of the engine's daily log file.
    std::filesystem::path log_dir;
    /// Where the output pump runs.
    boost::asio::io_context* io = nullptr;
    PlaceholderContext placeholders;
};

/// Starts the engine unless an external one is configured, one is stored, or the diagnostics
/// switch says skip. Error texts are the command's rejections.
common::status start_engine(ServerState& server, SidecarState& sidecar, const EngineLaunch& launch);

/// Writes each output line, error and the termination of `child` to the console and the log sink;
/// clears `child` from `sidecar` once it has ended. Runs on `io` until both pipes close.
void pump_engine_events(boost::asio::io_context& io, platform::ChildProcess& child,
                        std::shared_ptr<LogSink> sink, SidecarState& sidecar);

/// Whether the diagnostics switch's value asks to skip the spawn ("1", "y", "on", "yes", "true").
bool is_skip_switch_on(const std::string& value);

}  // namespace tarnwick::sidecar
