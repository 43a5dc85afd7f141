#pragma once
/// How long this process has been running, from the system's record of its start.

#include <cstdint>
#include <optional>

namespace platform {

/// Milliseconds since this process started, or nullopt when the system does not tell.
std::optional<std::int64_t> milliseconds_since_process_start();

}  // namespace platform
