#pragma once
/// A whole JSON value as written, read by the strict reader, for decoders that must see what a
/// DOM hides: repeated keys, the raw form of numbers, and where in the text each value stood.
///
/// Positions here name the byte itself: its line from 1 and its column from 1, a line feed
/// belonging to the line it ends. (The pull reader's own messages count the bytes before the
/// fault instead; each caller keeps the form its messages have always had.)

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace common::json_strict {

/// 1-based line and byte column; zero when the value did not come from text.
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool known() const { return line != 0; }
};

struct Member;

/// One JSON value as written: object members keep their order and repeats, numbers their text.
struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;  ///< string contents (unescaped), or the number as written
    std::vector<Value> items;
    std::vector<Member> members;
    Position first;  ///< the value's first character
    Position last;   ///< its last character

    /// A number written without fraction or exponent.
    bool is_integer_text() const;
};

struct Member {
    std::string key;
    Position key_end;  ///< the key's closing quote
    Value value;
};

/// The most arrays and objects a whole value may have open at once.
inline constexpr int value_depth_limit = 128;

/// Parses one JSON value followed only by whitespace; numbers are kept however large.
/// Errors read "{what} at line {} column {}".
result<Value> parse_value(std::string_view text);

/// The same shape for a value that was already parsed elsewhere (no positions, no repeated keys).
Value value_from_json(const nlohmann::json& value);

/// Appends " at line {} column {}" when the position is known.
std::string with_position(std::string message, Position position);

}  // namespace common::json_strict
