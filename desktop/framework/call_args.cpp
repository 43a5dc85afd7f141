/*
 * Reads named arguments out of a call's body and turns each mismatch into a refusal text. Two
 * private lookups carry the readers: `member` treats null like absent and serves the optional
 * ones, while `present_member` builds on it and refuses both for the required ones. The typed
 * readers then check the JSON kind before converting, so a wrong kind becomes an error result and
 * not an exception. The byte readers look first for a raw body, which has no members.
 */
#include "framework/call_args.hpp"

#include <fmt/format.h>

namespace framework {

// The found kind is the JSON library's own name for it: the number 5 read as text gives "invalid
// type: number, expected a string".
std::string CallArgs::type_mismatch(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", value.type_name(), expected);
}

std::string CallArgs::invalid_args(std::string_view key, std::string_view detail) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, detail);
}

common::result<const nlohmann::json*> CallArgs::member(const std::string& key) const {
    // A raw body has no keys, so even an optional argument is refused here and not taken as
    // absent. `bytes` and `optional_bytes` therefore handle such a body before they call this.
    if (std::holds_alternative<std::vector<std::uint8_t>>(m_body)) {
        return common::fail(invalid_args(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             m_command, key)));
    }
    const nlohmann::json* value = body_member(m_body, key);
    // A successful result may hold a null pointer, so callers test the result first and the
    // pointer second.
    if (value == nullptr || value->is_null()) return nullptr;
    return value;
}

common::result<const nlohmann::json*> CallArgs::present_member(const std::string& key) const {
    auto value = member(key);
    if (!value) return value;
    // `member` has folded null and absent into one, so the body is asked again to tell them apart
    // in the message.
    if (*value == nullptr) {
        // A null is a value of the wrong type, an absent key is missing.
        const nlohmann::json* raw = body_member(m_body, key);
        if (raw != nullptr) return common::fail(invalid_args(key, type_mismatch(*raw, "a value")));
        return common::fail(
            invalid_args(key, fmt::format("command {} missing required key {}", m_command, key)));
    }
    return value;
}

common::result<const nlohmann::json*> CallArgs::required_value(const std::string& key) const {
    return present_member(key);
}

common::result<const nlohmann::json*> CallArgs::optional_value(const std::string& key) const {
    return member(key);
}

common::result<std::string> CallArgs::text(const std::string& key) const {
    auto value = present_member(key);
    if (!value) return common::fail(value.error());
    if (!(*value)->is_string()) return common::fail(invalid_args(key, type_mismatch(**value, "a string")));
    return (*value)->get<std::string>();
}

common::result<std::optional<std::string>> CallArgs::optional_text(const std::string& key) const {
    auto value = member(key);
    if (!value) return common::fail(value.error());
    if (*value == nullptr) return std::optional<std::string>{};
    if (!(*value)->is_string()) return common::fail(invalid_args(key, type_mismatch(**value, "a string")));
    return std::optional<std::string>((*value)->get<std::string>());
}

common::result<std::string> CallArgs::location(const std::string& key) const {
    auto value = text(key);
    // A failed `text` skips the search and its error is returned unchanged.
    if (value && value->find('\0') != std::string::npos)
        return common::fail(invalid_args(key, "a path or URL holds no NUL character"));
    return value;
}

common::result<std::optional<std::string>> CallArgs::optional_location(const std::string& key) const {
    // Three layers are tested in order: the read succeeded, a value is there, and it contains a
    // NUL. An absent value passes through as empty.
    auto value = optional_text(key);
    if (value && *value && (*value)->find('\0') != std::string::npos)
        return common::fail(invalid_args(key, "a path or URL holds no NUL character"));
    return value;
}

common::result<bool> CallArgs::flag(const std::string& key) const {
    auto value = present_member(key);
    if (!value) return common::fail(value.error());
    if (!(*value)->is_boolean()) return common::fail(invalid_args(key, type_mismatch(**value, "a boolean")));
    return (*value)->get<bool>();
}

common::result<std::optional<bool>> CallArgs::optional_flag(const std::string& key) const {
    auto value = member(key);
    if (!value) return common::fail(value.error());
    if (*value == nullptr) return std::optional<bool>{};
    if (!(*value)->is_boolean()) return common::fail(invalid_args(key, type_mismatch(**value, "a boolean")));
    return std::optional<bool>((*value)->get<bool>());
}

common::result<std::optional<std::uint64_t>> CallArgs::optional_count(const std::string& key) const {
    auto value = member(key);
    if (!value) return common::fail(value.error());
    const nlohmann::json* v = *value;
    if (v == nullptr) return std::optional<std::uint64_t>{};
    // Comes before the signed branch because the library counts unsigned numbers as integers too:
    // 2^63 read as signed would turn negative and be refused.
    if (v->is_number_unsigned()) return std::optional<std::uint64_t>(v->get<std::uint64_t>());
    // A value built in code rather than parsed from text may hold a non-negative count as signed.
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->get<std::int64_t>()));
    }
    // Only negative integers are left here, such as -1.
    if (v->is_number_integer()) {
        return common::fail(invalid_args(
            key, fmt::format("invalid value: integer `{}`, expected u64", v->get<std::int64_t>())));
    }
    // Floating point is refused even when the value is whole: 3.0 is no count.
    if (v->is_number_float()) {
        return common::fail(invalid_args(
            key, fmt::format("invalid type: floating point `{}`, expected u64", v->get<double>())));
    }
    return common::fail(invalid_args(key, type_mismatch(*v, "u64")));
}

common::result<std::uint64_t> CallArgs::count(const std::string& key) const {
    // Rules out null and absent first, so a successful `optional_count` is sure to hold a value
    // and the double dereference below is sound.
    if (auto present = present_member(key); !present) return common::fail(present.error());
    auto value = optional_count(key);
    if (!value) return common::fail(value.error());
    return **value;
}

common::result<std::vector<std::uint8_t>> CallArgs::byte_list(const std::string& key) const {
    auto value = present_member(key);
    if (!value) return common::fail(value.error());
    const nlohmann::json& v = **value;
    // Only binary marked with this subtype counts as a list; other binary falls to the array test
    // and is refused.
    if (v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == byte_list_subtype)
        return std::vector<std::uint8_t>(v.get_binary().begin(), v.get_binary().end());
    if (!v.is_array()) return common::fail(invalid_args(key, type_mismatch(v, "a sequence")));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(v.size());
    for (const auto& item : v) {
        // One bad item refuses the whole list: 256, -1 and 1.0 all fail. An unsigned number too
        // large for the signed type converts to a negative one, so it fails as well.
        if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255) {
            return common::fail(
                invalid_args(key, fmt::format("invalid value: {}, expected u8", item.dump())));
        }
        bytes.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    }
    return bytes;
}

common::result<std::vector<std::uint8_t>> CallArgs::bytes_of(const std::string& key,
                                                             const nlohmann::json& value) const {
    // Takes binary of whatever subtype, unlike `byte_list`.
    if (value.is_binary())
        return std::vector<std::uint8_t>(value.get_binary().begin(), value.get_binary().end());
    if (!value.is_array()) return common::fail(invalid_args(key, type_mismatch(value, "bytes")));
    // `byte_list` looks the key up again and does not use `value`, so `value` must be the member
    // under `key`.
    return byte_list(key);
}

common::result<std::vector<std::uint8_t>> CallArgs::bytes(const std::string& key) const {
    // The raw body is the answer whatever `key` says; the key matters only for a JSON body.
    if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&m_body)) return *raw;
    auto value = present_member(key);
    if (!value) return common::fail(value.error());
    return bytes_of(key, **value);
}

common::result<std::optional<std::vector<std::uint8_t>>> CallArgs::optional_bytes(
    const std::string& key) const {
    // A raw body counts as present even when it is empty: the answer is then an empty list, not
    // nothing.
    if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&m_body)) return std::optional(*raw);
    auto value = member(key);
    if (!value) return common::fail(value.error());
    if (*value == nullptr) return std::optional<std::vector<std::uint8_t>>{};
    auto bytes = bytes_of(key, **value);
    if (!bytes) return common::fail(bytes.error());
    return std::optional(std::move(*bytes));
}

}  // namespace framework
