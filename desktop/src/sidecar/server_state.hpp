#pragma once
/// Where the engine listens: its base URL and loopback port, each behind its own mutex.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::sidecar {

/// Managed state with the engine's URL and port; filled once by the setup hook.
class ServerState {
public:
    std::optional<std::string> url() const;
    void set_url(std::string url);
    std::optional<std::uint16_t> port() const;
    void set_port(std::uint16_t port);

private:
    mutable std::mutex m_url_mutex;
    std::optional<std::string> m_url;
    mutable std::mutex m_port_mutex;
    std::optional<std::uint16_t> m_port;
};

/// An unsigned 16-bit decimal number with an optional leading "+"; nothing for any other text.
std::optional<std::uint16_t> parse_port(std::string_view text);

/// The engine endpoint the setup hook stores.
struct EngineEndpoint {
    std::string url;
    std::uint16_t port = 0;
};

/// From TARNWICK_ENGINE_URL when it is set (port after its last ":", 4096 when that does not
/// parse), else a free loopback port. Prints the "external engine" line in the first case.
EngineEndpoint resolve_engine_endpoint();

/// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> utf8_env(const char* name);

}  // namespace tarnwick::sidecar
