#pragma once
/// Where the engine will listen: an external one named by TARNWICK_ENGINE_URL, or a free port.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::base {

/// The port assumed for an external engine URL whose port cannot be read.
inline constexpr std::uint16_t default_engine_port = 4096;

/// The port of an external engine URL: the text after its last ":" (the whole text without
/// one) as an unsigned 16-bit decimal with an optional "+", else `default_engine_port`.
std::uint16_t port_of_engine_url(std::string_view url);

struct EngineEndpoint {
    std::string url;
    std::uint16_t port = 0;
    bool external = false;
};

/// The endpoint for the raw value of TARNWICK_ENGINE_URL (none when unset). A value that is
/// not valid UTF-8 counts as unset; `free_port` is asked only then.
EngineEndpoint engine_endpoint(const std::optional<std::string>& variable,
                               const std::function<std::uint16_t()>& free_port);

}  // namespace tarnwick::base
