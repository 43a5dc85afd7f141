#pragma once
/// Child processes of the companion: runs whose output is collected within a time limit, and
/// programs started and left to run on their own.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pellkin::system {

/// How a collected run ended.
struct Finished {
    int exit_code = -1;  ///< the exit status, or 128 + signal when a signal ended it
    std::string out;
    std::string err;
};

/// Why a collected run has no exit status.
enum class RunFailure { not_started, timed_out };

struct RunError {
    RunFailure kind;
    std::string text;
};

/// Runs `argv` (looked up on `PATH`) with the companion's environment, collecting both output
/// streams. A child still running at `limit` is killed and reaped.
tl::expected<Finished, RunError> run_collected(const std::vector<std::string>& argv,
                                               std::chrono::milliseconds limit);

/// Starts `argv` detached: its own session, standard streams on the null device, the
/// companion's environment with `overrides` applied. The caller never waits for it; an
/// intermediate child is reaped at once so that nothing is left as a zombie.
common::status spawn_detached(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& overrides);

}  // namespace pellkin::system
