#pragma once
/// A strict pull reader for JSON text: exact error messages with line and column, number text
/// kept as written, and one depth counter for everything it opens, skipped values included.
///
/// Record readers are built on top of it: they peek at the next value, open objects and arrays,
/// read keys, strings and numbers, and skip what they do not know. Positions follow one rule:
/// an error "here" stands at the last byte consumed, an error "at the peek" at the next byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace common::json_strict {

/// A reading failure: the message and where reading stopped (line from 1, column in bytes).
struct Error {
    std::string message;
    std::size_t line = 1;
    std::size_t column = 0;
    /// Bytes of the text up to and including the one at fault (0 only for an empty text).
    std::size_t end = 0;

    /// "<message> at line <line> column <column>".
    std::string text() const;
};

template <class T>
using parsed = tl::expected<T, Error>;
using done = parsed<void>;

/// A JSON number as written, with what its text says about it.
struct Number {
    std::string_view text;
    bool negative = false;
    /// A fraction or an exponent was written.
    bool has_fraction_or_exponent = false;

    /// The value as a signed 64-bit integer, when the text is a whole number in that range
    /// (minus zero is not: "-0" reads as a floating-point number).
    std::optional<std::int64_t> as_i64() const;
    /// The value as an unsigned 64-bit integer, when the text is a non-negative whole number in range.
    std::optional<std::uint64_t> as_u64() const;
    /// The value as the nearest double (infinite when out of range).
    double as_double() const;
    /// How an error message names this number: "integer `5`" or "floating point `1.5`".
    std::string describe() const;
};

/// The maximum number of arrays and objects open at once, unless a reader is given another.
inline constexpr int max_depth = 127;

/// How a floating-point value is written in messages: plain decimal digits, at least one
/// fractional digit ("1000.0", "-0.0", "0.0000001").
std::string format_float(double value);

/// How a string is named in messages: `string "..."` with quotation marks, backslashes and
/// control characters escaped.
std::string describe_string(std::string_view decoded);

class Reader {
  public:
    explicit Reader(std::string_view text, int depth_limit = max_depth)
        : m_text(text), m_remaining_depth(depth_limit + 1) {}

    /// Skips space, tab, line feed and carriage return; returns the next byte, if any.
    std::optional<char> peek();
    /// True when only whitespace is left.
    bool at_end();

    /// An error positioned at the last byte consumed.
    Error error_here(std::string message) const;
    /// An error positioned at the next byte (the end when none is left).
    Error error_at_peek(std::string message) const;

    /// Consumes "{" (after `peek` saw it), counting it against the depth limit.
    done begin_object();
    /// The next key of the open object, or nothing at its closing brace (left unconsumed).
    /// `first` is true for the first call on an object and is cleared by the call.
    parsed<std::optional<std::string>> next_key(bool& first);
    /// Consumes the colon after a key.
    done colon();
    /// Consumes the closing brace and closes the object.
    done end_object();

    /// Consumes "[" (after `peek` saw it), counting it against the depth limit.
    done begin_array();
    /// Whether another element follows (consuming the comma before it); false at "]" (unconsumed).
    parsed<bool> next_element(bool& first);
    /// Consumes the closing bracket. An element or ", ]" in its place fails with
    /// "trailing characters" or "trailing comma".
    done end_array();

    /// Reads a string value (after `peek` saw the quotation mark) and decodes its escapes.
    parsed<std::string> read_string();
    /// Reads a number value (after `peek` saw "-" or a digit); one beyond the double range fails
    /// with "number out of range".
    parsed<Number> read_number();
    /// The same without the range check: the text as written, for a caller that judges it itself.
    parsed<Number> read_number_as_written();
    /// Reads the literal null, true or false (after `peek` saw its first letter).
    parsed<void> read_literal(std::string_view word);

    /// Reads any well-formed value and drops it.
    done skip_value();
    /// Consumes the next value when it is a scalar and names it for an invalid-type message
    /// ("null", "boolean `true`", "integer `5`", "string \"x\"", "sequence", "map").
    /// Arrays and objects are named without being consumed.
    parsed<std::string> describe_next_value();

    /// "invalid type: <found>, expected <wanted>" for the next value, positioned after it.
    Error invalid_type(std::string_view wanted);

    /// Bytes consumed so far.
    std::size_t offset() const { return m_index; }

  private:
    Error error_at(std::size_t index, std::string message) const;
    done enter();
    void leave() { ++m_remaining_depth; }
    parsed<std::uint32_t> read_hex4();

    std::string_view m_text;
    std::size_t m_index = 0;
    int m_remaining_depth;
};

}  // namespace common::json_strict
