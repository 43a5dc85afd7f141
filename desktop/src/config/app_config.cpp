/*
 * Converts the application configuration between JSON and the AppConfig record. Text and parsed
 * JSON are both turned into the strict Value form and meet in decode_app_config, which accepts an
 * object or a positional array. Both forms go through assign, which uses a field's position in the
 * fields table to choose the type check and the target member, so that table, the index numbers in
 * assign and the writer must stay in step. Decoding stops at the first error and returns no
 * partial record. Writing uses one template for the ordered file form and the generic JSON form.
 */
#include "config/app_config.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/app_paths.hpp"

namespace tarnwick::config {

namespace {

using common::json_strict::Position;
using common::json_strict::Value;
using common::json_strict::with_position;

// How a value is checked and stored. The kinds text, nullable_u64, nullable_u8 and text_list serve
// one field each, so assign writes straight to that member. A second field of such a kind would
// need a choice by index, as boolean and nullable_text have, or it would overwrite the first.
enum class Kind { text, nullable_text, boolean, nullable_u64, nullable_u8, text_list };

// Key and kind only; the target member is chosen in assign from the entry's index.
struct Field {
    const char* key;
    Kind kind;
};

// Declaration order; the array form uses the same positions.
constexpr Field fields[] = {
    {"version", Kind::text},
    {"firstLaunch", Kind::boolean},
    {"updatedAt", Kind::nullable_u64},
    {"deviceId", Kind::nullable_text},
    {"systemFingerprint", Kind::nullable_text},
    {"workspace", Kind::nullable_text},
    {"token", Kind::nullable_text},
    {"recentFolders", Kind::text_list},
    {"remoteConfigUrl", Kind::nullable_text},
    {"idVersion", Kind::nullable_u8},
    {"macAddress", Kind::nullable_text},
    {"systemPlatform", Kind::nullable_text},
    {"systemOsVersion", Kind::nullable_text},
    {"systemArch", Kind::nullable_text},
    {"refreshToken", Kind::nullable_text},
    {"phoneMask", Kind::nullable_text},
    {"twId", Kind::nullable_text},
    {"aiProvider", Kind::nullable_text},
    {"serviceVersion", Kind::nullable_text},
    {"enterBreak", Kind::boolean},
    {"backOpen", Kind::boolean},
    {"remoteWelcomeShown", Kind::boolean},
};
// Also serves as the "not found" index in decode_object and as the upper limit of the array form.
constexpr size_t field_count = std::size(fields);
// An array may end after index 10, macAddress. Later fields then keep the defaults of AppConfig,
// for example back_open stays true.
constexpr size_t required_in_array = 11;

// The decoder's name for the kind of a value as it was written.
std::string_view kind_name(const Value& v) {
    switch (v.kind) {
        case Value::Kind::null:
            return "null";
        case Value::Kind::boolean:
            return "boolean";
        case Value::Kind::number:
            // Decided by how the number was written, not by its value.
            if (!v.is_integer_text()) return "floating point";
            return "integer";
        case Value::Kind::string:
            return "string";
        case Value::Kind::array:
            return "sequence";
        case Value::Kind::object:
            return "map";
    }
    // Reached only if the kind holds none of the listed enumerators.
    return "value";
}

// Where a decoder error about this value is reported: scalars after their last character,
// containers at their opening bracket.
Position report_position(const Value& v) {
    return (v.kind == Value::Kind::array || v.kind == Value::Kind::object) ? v.first : v.last;
}

// The message names the kind and never quotes the value, so a wrongly typed token does not end up
// in an error text.
tl::unexpected<std::string> invalid_type(const Value& v, std::string_view expected) {
    return common::fail(with_position(fmt::format("invalid type: {}, expected {}", kind_name(v), expected),
                                      report_position(v)));
}

// For the right kind with a value out of range: 300 for idVersion gives "invalid value: integer,
// expected u8".
tl::unexpected<std::string> invalid_value(const Value& v, std::string_view expected) {
    return common::fail(with_position(fmt::format("invalid value: {}, expected {}", kind_name(v), expected),
                                      report_position(v)));
}

// An unsigned integer of at most `max`; integers beyond 64 bits read as floating point.
common::result<std::uint64_t> decode_unsigned(const Value& v, std::uint64_t max, std::string_view expected) {
    if (v.kind != Value::Kind::number) return invalid_type(v, expected);
    if (!v.is_integer_text()) return invalid_type(v, expected);
    if (v.text.front() == '-') {
        // "-0" is the integer zero.
        if (v.text.find_first_not_of("-0") == std::string::npos) return 0;
        // The lowest 64-bit integer has 19 digits and a sign, 20 characters in all. At equal
        // length, comparing text orders the digits like numbers: -9223372036854775808 fits and
        // -9223372036854775809 does not. A negative that fits is reported as an invalid value, a
        // longer one as floating point.
        const bool fits_i64 = v.text.size() < 20 || (v.text.size() == 20 && v.text <= "-9223372036854775808");
        if (!fits_i64)
            return common::fail(with_position(
                fmt::format("invalid type: floating point, expected {}", expected), report_position(v)));
        return invalid_value(v, expected);
    }
    constexpr std::string_view u64_max = "18446744073709551615";
    // Length decides first, then text order at equal length: 18446744073709551615 passes and
    // 18446744073709551616 fails. This must come before the conversion, since std::stoull throws
    // when a number is out of range.
    const bool fits_u64 =
        v.text.size() < u64_max.size() || (v.text.size() == u64_max.size() && v.text <= u64_max);
    if (!fits_u64) {
        return common::fail(with_position(fmt::format("invalid type: floating point, expected {}", expected),
                                          report_position(v)));
    }
    const std::uint64_t n = std::stoull(v.text);
    // Applies the field's own limit: with a max of 255, 255 passes and 256 is an invalid value.
    if (n > max) return invalid_value(v, expected);
    return n;
}

// The outer result carries a type error; the inner optional is empty for null. An empty string
// stays a present value.
common::result<std::optional<std::string>> decode_nullable_text(const Value& v) {
    if (v.kind == Value::Kind::null) return std::optional<std::string>{};
    if (v.kind != Value::Kind::string) return invalid_type(v, "a string");
    return std::optional<std::string>(v.text);
}

// Checks one value and stores it in the member that belongs to the index, which must be below
// field_count. On a type error the member is left unchanged.
common::status assign(AppConfig& c, size_t index, const Value& v) {
    const Field& f = fields[index];
    switch (f.kind) {
        case Kind::text:
            if (v.kind != Value::Kind::string) return invalid_type(v, "a string");
            c.version = v.text;
            return {};
        case Kind::boolean: {
            if (v.kind != Value::Kind::boolean) return invalid_type(v, "a boolean");
            // The numbers are positions in the fields table: 1 firstLaunch, 19 enterBreak, 20
            // backOpen, and the remaining boolean, 21, remoteWelcomeShown. Inserting a field
            // before any of them shifts these numbers.
            bool* target = index == 1    ? &c.first_launch
                           : index == 19 ? &c.enter_break
                           : index == 20 ? &c.back_open
                                         : &c.remote_welcome_shown;
            *target = v.boolean;
            return {};
        }
        case Kind::nullable_u64: {
            if (v.kind == Value::Kind::null) {
                // An explicit null clears the member, with the same outcome as leaving the key
                // out.
                c.updated_at.reset();
                return {};
            }
            auto n = decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
            if (!n) return common::fail(n.error());
            c.updated_at = *n;
            return {};
        }
        case Kind::nullable_u8: {
            if (v.kind == Value::Kind::null) {
                c.id_version.reset();
                return {};
            }
            auto n = decode_unsigned(v, 255, "u8");
            if (!n) return common::fail(n.error());
            // The limit of 255 above means the narrowing cast cannot lose bits.
            c.id_version = static_cast<std::uint8_t>(*n);
            return {};
        }
        case Kind::text_list: {
            if (v.kind != Value::Kind::array) return invalid_type(v, "a sequence");
            // Collected aside first, so one item that is not a string fails the field without
            // leaving a half-filled list. The error points at that item, not at the list.
            std::vector<std::string> list;
            for (const auto& item : v.items) {
                if (item.kind != Value::Kind::string) return invalid_type(item, "a string");
                list.push_back(item.text);
            }
            c.recent_folders = std::move(list);
            return {};
        }
        case Kind::nullable_text: {
            auto text = decode_nullable_text(v);
            if (!text) return common::fail(text.error());
            // Runs parallel to the fields table: index 8, remoteConfigUrl, picks
            // remote_config_url. The null entries sit at 0, 1, 2, 7 and 9, the positions of other
            // kinds, and are never dereferenced while both tables agree.
            std::optional<std::string>* targets[] = {nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     &c.device_id,
                                                     &c.system_fingerprint,
                                                     &c.workspace,
                                                     &c.token,
                                                     nullptr,
                                                     &c.remote_config_url,
                                                     nullptr,
                                                     &c.mac_address,
                                                     &c.system_platform,
                                                     &c.system_os_version,
                                                     &c.system_arch,
                                                     &c.refresh_token,
                                                     &c.phone_mask,
                                                     &c.tw_id,
                                                     &c.ai_provider,
                                                     &c.service_version};
            *targets[index] = std::move(*text);
            return {};
        }
    }
    return {};
}

// Matches keys exactly, including case, in whatever order they come. Members that do not occur
// keep their AppConfig defaults.
common::result<AppConfig> decode_object(const Value& object) {
    AppConfig config;
    // Marks fields by table index, both to reject repeats and to find missing required ones at the
    // end.
    bool seen[field_count] = {};
    for (const auto& member : object.members) {
        size_t index = field_count;
        for (size_t i = 0; i < field_count; ++i) {
            if (member.key == fields[i].key) {
                index = i;
                break;
            }
        }
        if (index == field_count) continue;  // unknown keys are dropped, however often they occur
        // Checked before the value is decoded, so a second "token" fails even if it repeats the
        // same text or has the wrong type.
        if (seen[index]) {
            return common::fail(
                with_position(fmt::format("duplicate field `{}`", fields[index].key), member.key_end));
        }
        seen[index] = true;
        if (auto ok = assign(config, index, member.value); !ok) return common::fail(ok.error());
    }
    // Only version and firstLaunch must be present. Without backOpen, for example, the object
    // still decodes and back_open is true.
    for (size_t required : {size_t{0}, size_t{1}}) {
        if (!seen[required]) {
            return common::fail(
                with_position(fmt::format("missing field `{}`", fields[required].key), object.last));
        }
    }
    return config;
}

// Values are taken by position, so neither unknown nor duplicate fields can arise; only the length
// needs checking, and that happens before any value is decoded.
common::result<AppConfig> decode_array(const Value& array) {
    if (array.items.size() > field_count) {
        // Points at the first surplus item: with 23 items that is items[22].
        return common::fail(with_position("trailing characters", array.items[field_count].first));
    }
    // Ten items fail with "invalid length 10", while 11 to 22 are accepted.
    if (array.items.size() < required_in_array) {
        return common::fail(with_position(
            fmt::format("invalid length {}, expected struct AppConfig with 22 elements", array.items.size()),
            array.last));
    }
    AppConfig config;
    for (size_t i = 0; i < array.items.size(); ++i) {
        if (auto ok = assign(config, i, array.items[i]); !ok) return common::fail(ok.error());
    }
    return config;
}

// One body serves both JSON types. ordered_json keeps the order of the assignments below, which
// makes that order the key order of the file, while plain json sorts its keys.
template <class Json>
Json to_json_value(const AppConfig& c) {
    Json out = Json::object();
    // An absent text is written as null, so the key is present in the output either way.
    const auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    out["version"] = c.version;
    out["firstLaunch"] = c.first_launch;
    out["updatedAt"] = c.updated_at ? Json(*c.updated_at) : Json(nullptr);
    out["deviceId"] = text(c.device_id);
    out["systemFingerprint"] = text(c.system_fingerprint);
    out["workspace"] = text(c.workspace);
    out["token"] = text(c.token);
    // Set to an array before the loop so that an empty list is written as [] and not as null,
    // which the decoder would reject for this field.
    out["recentFolders"] = Json::array();
    for (const auto& folder : c.recent_folders) out["recentFolders"].push_back(folder);
    out["remoteConfigUrl"] = text(c.remote_config_url);
    out["idVersion"] = c.id_version ? Json(static_cast<unsigned>(*c.id_version)) : Json(nullptr);
    out["macAddress"] = text(c.mac_address);
    out["systemPlatform"] = text(c.system_platform);
    out["systemOsVersion"] = text(c.system_os_version);
    out["systemArch"] = text(c.system_arch);
    out["refreshToken"] = text(c.refresh_token);
    out["phoneMask"] = text(c.phone_mask);
    out["twId"] = text(c.tw_id);
    out["aiProvider"] = text(c.ai_provider);
    out["serviceVersion"] = text(c.service_version);
    out["enterBreak"] = c.enter_break;
    out["backOpen"] = c.back_open;
    out["remoteWelcomeShown"] = c.remote_welcome_shown;
    return out;
}

}  // namespace

std::uint64_t now_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Only the part below one second is left here, and the division cuts it to whole milliseconds:
    // 1.2345 s gives 1 * 1000 + 234 = 1234.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1000 +
           static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

// The time comes from the caller, so equal arguments give equal records. Members not set here keep
// their AppConfig defaults.
AppConfig make_default_config(std::uint64_t now_ms) {
    AppConfig config;
    config.version = std::string(base::app_version);
    config.first_launch = true;
    config.updated_at = now_ms;
    return config;
}

common::result<AppConfig> decode_app_config(const Value& value) {
    switch (value.kind) {
        case Value::Kind::object:
            return decode_object(value);
        case Value::Kind::array:
            return decode_array(value);
        default:
            // Null and scalars are refused here, so an empty configuration has to be handled by
            // the caller.
            return invalid_type(value, "struct AppConfig");
    }
}

common::result<AppConfig> decode_app_config_text(std::string_view text) {
    auto value = common::json_strict::parse_value(text);
    // Syntax errors are passed on as the parser worded them; type and field errors come from the
    // shared decoder.
    if (!value) return common::fail(value.error());
    return decode_app_config(*value);
}

common::result<AppConfig> decode_app_config_json(const nlohmann::json& value) {
    // Goes through the same Value form as file text, so arguments and files obey the same field
    // rules.
    return decode_app_config(common::json_strict::value_from_json(value));
}

common::result<std::string> serialize_app_config(const AppConfig& config) {
    try {
        // Two-space indent. With its default error handling, dump throws on text that is not valid
        // UTF-8, and the catch turns that into a failed result.
        return to_json_value<nlohmann::ordered_json>(config).dump(2);
    } catch (const nlohmann::json::exception&) {
        // The library's text would quote the offending bytes, which may belong to a token.
        return common::fail("text member is not valid UTF-8");
    }
}

nlohmann::json app_config_to_json(const AppConfig& config) {
    // Builds the value without dumping it, so invalid UTF-8 is not noticed here and a later dump
    // by the caller can still throw.
    return to_json_value<nlohmann::json>(config);
}

}  // namespace tarnwick::config
