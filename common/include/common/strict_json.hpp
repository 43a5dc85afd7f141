#pragma once
/// A strict JSON reader for decoders that must see what a DOM hides: repeated keys, the raw form
/// of numbers, and where in the text each value stood.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace common {

/// 1-based line and byte column; zero when the value did not come from text.
struct JsonPosition {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool known() const { return line != 0; }
};

struct StrictMember;

/// One JSON value as written: object members keep their order and repeats, numbers their text.
struct StrictValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;  ///< string contents (unescaped), or the number as written
    std::vector<StrictValue> items;
    std::vector<StrictMember> members;
    JsonPosition first;  ///< the value's first character
    JsonPosition last;   ///< its last character

    /// A number written without fraction or exponent.
    bool is_integer_text() const;
};

struct StrictMember {
    std::string key;
    JsonPosition key_end;  ///< the key's closing quote
    StrictValue value;
};

/// Parses one JSON value followed only by whitespace. Errors read "{what} at line {} column {}".
result<StrictValue> parse_strict_json(std::string_view text);

/// The same shape for a value that was already parsed elsewhere (no positions, no repeated keys).
StrictValue strict_from_json(const nlohmann::json& value);

/// Appends " at line {} column {}" when the position is known.
std::string with_position(std::string message, JsonPosition position);

}  // namespace common
