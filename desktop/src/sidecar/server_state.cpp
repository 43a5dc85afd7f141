#include "sidecar/server_state.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/text.hpp"
#include "sidecar/free_port.hpp"

namespace tarnwick::sidecar {

std::optional<std::string> ServerState::url() const {
    std::lock_guard lock(m_url_mutex);
    return m_url;
}

void ServerState::set_url(std::string url) {
    std::lock_guard lock(m_url_mutex);
    m_url = std::move(url);
}

std::optional<std::uint16_t> ServerState::port() const {
    std::lock_guard lock(m_port_mutex);
    return m_port;
}

void ServerState::set_port(std::uint16_t port) {
    std::lock_guard lock(m_port_mutex);
    m_port = port;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (common::utf8_lossy(text) != text) return std::nullopt;
    return text;
}

EngineEndpoint resolve_engine_endpoint() {
    if (auto external = utf8_env("TARNWICK_ENGINE_URL")) {
        std::printf("[tarnwick] 使用外部 engine: %s\n", external->c_str());
        std::fflush(stdout);
        const auto colon = external->rfind(':');
        const std::string_view tail =
            colon == std::string::npos ? std::string_view(*external) : std::string_view(*external).substr(colon + 1);
        return {*external, parse_port(tail).value_or(4096)};
    }
    const std::uint16_t port = find_free_port();
    return {"http://127.0.0.1:" + std::to_string(port), port};
}

}  // namespace tarnwick::sidecar
