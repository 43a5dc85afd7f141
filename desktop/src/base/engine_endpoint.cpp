/*
 * Chooses between an engine address given from outside and a local one on a free port, and works
 * out the port for either.
 */
#include "base/engine_endpoint.hpp"

#include <fmt/format.h>

#include "common/decimal.hpp"
#include "common/text.hpp"

namespace tarnwick::base {

std::uint16_t port_of_engine_url(std::string_view url) {
    const std::size_t colon = url.rfind(':');
    const std::string_view last = colon == std::string_view::npos ? url : url.substr(colon + 1);
    const auto port = common::read_unsigned_decimal(last, 65535);
    return port ? static_cast<std::uint16_t>(*port) : default_engine_port;
}

EngineEndpoint engine_endpoint(const std::optional<std::string>& variable,
                               const std::function<std::uint16_t()>& free_port) {
    // Lossy conversion changes invalid bytes, so equality means the value was valid UTF-8.
    if (variable && common::utf8_lossy(*variable) == *variable) {
        return EngineEndpoint{*variable, port_of_engine_url(*variable), true};
    }
    const std::uint16_t port = free_port();
    return EngineEndpoint{fmt::format("http://127.0.0.1:{}", port), port, false};
}

}  // namespace tarnwick::base
