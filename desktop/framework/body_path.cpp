/*
 * Writes and reads the addresses under which request bodies travel. `parse_body_path` takes the
 * path part of what `body_url` builds and accepts only that form; it checks how a token is
 * spelled, not whether it belongs to the id.
 */
#include "framework/body_path.hpp"

#include <charconv>

#include <fmt/format.h>

#include "framework/ipc_wire.hpp"

namespace framework {

namespace {

// Empty text fails, so "//" in place of a segment is refused.
bool all_of(std::string_view text, bool (*allowed)(char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!allowed(c)) return false;
    return true;
}

bool facility_char(char c) {
    return (c >= 'a' && c <= 'z') || c == '_';
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool hex_digit(char c) {
    return digit(c) || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string body_url(std::string_view facility, std::uint64_t id, std::string_view token) {
    return fmt::format("{}{}{}/{}/{}", app_origin, body_path_prefix, facility, id, token);
}

std::optional<BodyAddress> parse_body_path(std::string_view path) {
    if (path.substr(0, body_path_prefix.size()) != body_path_prefix) return std::nullopt;
    std::string_view rest = path.substr(body_path_prefix.size());
    const auto first = rest.find('/');
    if (first == std::string_view::npos) return std::nullopt;
    // Only the first two slashes split; a further one lands in the token, where `hex_digit`
    // refuses it.
    const auto second = rest.find('/', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view facility = rest.substr(0, first);
    const std::string_view id = rest.substr(first + 1, second - first - 1);
    const std::string_view token = rest.substr(second + 1);
    if (!all_of(facility, facility_char) || !all_of(id, digit) || !all_of(token, hex_digit))
        return std::nullopt;
    // Gives each id one spelling: "0" and "7" pass, "07" does not.
    if (id.size() > 1 && id.front() == '0') return std::nullopt;
    BodyAddress address{std::string(facility), 0, std::string(token)};
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), address.id);
    // The digits are known to be good, so this catches overflow: 18446744073709551616 is one too
    // many for 64 bits.
    if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return address;
}

std::string make_body_token() {
    return wire::random_token();
}

}  // namespace framework
