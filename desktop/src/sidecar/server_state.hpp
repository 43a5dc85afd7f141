#pragma once
/// Where the engine is reached: its URL and port, known once the setup hook has worked them out.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::sidecar {

/// Managed state: the engine's URL and port, each optional and behind its own lock.
struct ServerState {
    std::mutex url_lock;
    std::optional<std::string> url;
    std::mutex port_lock;
    std::optional<std::uint16_t> port;
};

}  // namespace tarnwick::sidecar
