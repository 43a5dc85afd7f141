#include "common/net/server_limits.hpp"

#include <charconv>
#include <string>

#include <fmt/format.h>

namespace common::net {

namespace {

std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

result<ServerLimits> parse_server_limits(std::string_view text, ServerLimits base) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view entry = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = entry.find('=');
        const std::string_view key = entry.substr(0, equals);
        const auto value =
            equals == std::string_view::npos ? std::nullopt : whole_number(entry.substr(equals + 1));
        if (!value) return fail(fmt::format("invalid connection limit entry '{}'", entry));
        const std::chrono::milliseconds time{static_cast<std::int64_t>(*value)};
        if (key == "head_ms") {
            base.head_timeout = time;
        } else if (key == "idle_ms") {
            base.idle_timeout = time;
        } else if (key == "max_connections" && *value > 0) {
            base.max_connections = static_cast<std::size_t>(*value);
        } else {
            return fail(fmt::format("invalid connection limit entry '{}'", entry));
        }
    }
    return base;
}

ConnectionSlots::ConnectionSlots(std::size_t capacity)
    : m_capacity(capacity), m_count(std::make_shared<std::atomic<std::size_t>>(0)) {}

std::optional<ConnectionSlots::Slot> ConnectionSlots::try_take() {
    std::size_t seen = m_count->load();
    do {
        if (seen >= m_capacity) return std::nullopt;
    } while (!m_count->compare_exchange_weak(seen, seen + 1));
    return Slot(m_count);
}

ConnectionSlots::Slot& ConnectionSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        if (m_count) m_count->fetch_sub(1);
        m_count = std::move(other.m_count);
    }
    return *this;
}

ConnectionSlots::Slot::~Slot() {
    if (m_count) m_count->fetch_sub(1);
}

}  // namespace common::net
