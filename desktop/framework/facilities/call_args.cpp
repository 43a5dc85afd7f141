/*
 * Looks up a member of a call's body and checks its JSON kind before converting it, so a missing
 * or mistyped argument comes back as nullopt, or as the fallback for a flag, rather than as an
 * exception.
 */
#include "framework/facilities/call_args.hpp"

namespace framework {

std::optional<std::string> text_argument(const Body& body, const char* key) {
    const nlohmann::json* value = body_member(body, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool flag_argument(const Body& body, const char* key, bool fallback) {
    const nlohmann::json* value = body_member(body, key);
    // A member of another kind, such as the text "true", also gives the fallback.
    return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<std::vector<std::uint8_t>> bytes_argument(const Body& body, const char* key) {
    // Tested before the key is looked up, because a body of raw bytes has no named members.
    if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&body)) return *raw;
    const nlohmann::json* value = body_member(body, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_binary()) return std::vector<std::uint8_t>(value->get_binary().begin(), value->get_binary().end());
    if (!value->is_array()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value->size());
    for (const auto& item : *value) {
        // One negative, fractional or non-numeric item refuses the whole list: [1, -2] gives
        // nullopt, not a shorter result.
        if (!item.is_number_unsigned() || item.get<unsigned>() > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(item.get<unsigned>()));
    }
    return bytes;
}

std::optional<std::uint64_t> rid_argument(const Body& body) {
    const nlohmann::json* value = body_member(body, "rid");
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

}  // namespace framework
