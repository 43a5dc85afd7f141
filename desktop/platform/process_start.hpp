#pragma once
/// Starting programs that the shell does not wait for, and the probes of system tools.

#include <chrono>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace platform {

/// Starts `program` with `arguments` in a process group of its own and does not wait for it.
/// The error text is the system's message.
common::status start_detached(const std::string& program, const std::vector<std::string>& arguments);

/// Starts `program` like `start_detached`, then watches it for up to `watch`: an exit with a
/// non-zero status within that time is a failure ("exit status N"); an exit with 0, or a program
/// still running when the time is up (it is then left to run), is a success. Its standard output
/// and error do not reach ours: what it printed on them until it ended or the watch ran out (at
/// most 64 KiB) is put in `printed`; later output is dropped.
common::status start_watched(const std::string& program, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds watch, std::string& printed);

/// Exit code and standard output of a finished tool run.
struct ToolOutput {
    int exit_code = 0;
    std::string standard_output;
};

/// Runs one of the host's administration tools (registry query, process list) and waits for it.
/// This system has none of them, so every call fails as "cannot be started" without starting anything.
common::result<ToolOutput> run_system_tool(const std::string& program,
                                           const std::vector<std::string>& arguments);

}  // namespace platform
