#pragma once
/// Where the engine is reached: its URL and port, known once the setup hook has worked them out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.hpp"

namespace tarnwick::sidecar {

/// Managed state: the engine's URL and port, each optional and behind its own lock.
struct ServerState {
    common::Guarded<std::optional<std::string>> url;
    common::Guarded<std::optional<std::uint16_t>> port;
};

/// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> utf8_env(const char* name);

}  // namespace tarnwick::sidecar
