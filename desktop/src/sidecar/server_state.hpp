#pragma once
/// Where the engine is reached: its URL and port, known once the setup hook has worked them out.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::sidecar {

/// Managed state: the engine's URL and port, each optional and behind its own lock.
struct ServerState {
    std::mutex url_lock;
    std::optional<std::string> url;
    std::mutex port_lock;
    std::optional<std::uint16_t> port;

    /// A copy of `url`, taken under its lock.
    std::optional<std::string> current_url();
    /// A copy of `port`, taken under its lock.
    std::optional<std::uint16_t> current_port();
};

/// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> utf8_env(const char* name);

}  // namespace tarnwick::sidecar
