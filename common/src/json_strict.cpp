/*
 * Reads JSON text strictly and piece by piece, without building a tree, and places the first fault
 * by line and column. The caller drives the Reader: peek shows the next character, and the
 * matching read function takes the value from there. A container is begun, then next_key and
 * colon, or next_element, come before each value until none is left, and then it is ended. These
 * steps share the position m_index and the depth still allowed. A number stays text until it is
 * converted, and the describe functions word a value for type errors.
 */
#include "common/json_strict.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "common/text.hpp"

namespace common::json_strict {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a number that `from_chars` found out of range is too large (rather than too small).
bool overflows(std::string_view text) {
    // Decimal magnitude: digits before the point (after leading zeros), plus the exponent.
    std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
    // For "123e400" the magnitude is 3 and the sum 403, so too large. For "0.001e-400" it is -2,
    // from the two zeros after the point, and the sum -402, so too small.
    long long magnitude = 0;
    bool seen_nonzero = false;
    long long leading_fraction_zeros = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (text[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++magnitude;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            if (seen_nonzero) continue;
            if (text[i] == '0') {
                ++leading_fraction_zeros;
            } else {
                seen_nonzero = true;
            }
        }
    }
    // Zeros alone are never too large, whatever exponent follows.
    if (!seen_nonzero) return false;
    if (magnitude == 0) magnitude = -leading_fraction_zeros;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // The cap keeps a long row of exponent digits from overflowing, and is still far
            // outside the range of a double.
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
        }
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

}  // namespace

std::string Error::text() const {
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::optional<std::int64_t> Number::as_i64() const {
    // "1.0" and "1e2" are not integers here, although their values are whole.
    if (has_fraction_or_exponent) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits beyond 64 bits end here with an out-of-range error, so a value is never clipped.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative && value == 0) return std::nullopt;  // "-0" is a floating-point number
    return value;
}

std::optional<std::uint64_t> Number::as_u64() const {
    if (has_fraction_or_exponent || negative) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

double Number::as_double() const {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars does not tell too large from too small and leaves the value unset, so overflows
    // picks infinity or zero. The sign is then put back: "-1e-400" becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
        const double magnitude = overflows(text) ? HUGE_VAL : 0.0;
        return negative ? -magnitude : magnitude;
    }
    return value;
}

// The unsigned test takes whole numbers from zero up and the signed one the negative ones. What
// fits neither is described as floating point, such as "-0" or 18446744073709551616, which is one
// more than 64 bits hold.
std::string Number::describe() const {
    if (auto u = as_u64()) return fmt::format("integer `{}`", *u);
    if (auto i = as_i64()) return fmt::format("integer `{}`", *i);
    return fmt::format("floating point `{}`", format_float(as_double()));
}

// Writes a finite value with the shortest digits that read back as the same double, without an
// exponent and with a decimal point. to_chars finds the digits and the exponent; the code below
// only places the point.
std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest form needs at most 24 characters, as in -1.7976931348623157e+308, so the buffer
    // is large enough and ec needs no test.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (!sci.empty() && sci[0] == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const long long point = static_cast<long long>(exponent) + 1;  // digits before the decimal point
    const auto count = static_cast<long long>(digits.size());
    // 1.5e-03 has the digits "15" and point -2, so two zeros go in between: "0.0015".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        // 1e+02 has the digit "1" and point 3, so two zeros are added: "100.0". Zero comes here as
        // well and gives "0.0".
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
        out += ".0";
    } else {
        // 1.234e+01 has the digits "1234" and point 2, which gives "12.34".
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// The escapes are meant for people reading a message, not for JSON. Bytes from 0x80 up pass
// unchanged, so UTF-8 text stays readable.
std::string describe_string(std::string_view decoded) {
    std::string out = "string \"";
    for (char c : decoded) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", u);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

Error Reader::error_at(std::size_t index, std::string message) const {
    index = std::min(index, m_text.size());
    Error error{std::move(message), 1, 0, index};
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (m_text[i] == '\n') {
            ++error.line;
            line_start = i + 1;
        }
    }
    error.column = index - line_start;
    return error;
}

// For a fault found after its character was consumed: m_index is then just past it, and the column
// counts it.
Error Reader::error_here(std::string message) const {
    return error_at(m_index, std::move(message));
}

// For a fault whose character is still ahead. The added one gives the column that error_here would
// give once it was consumed; at the end of the text error_at limits the index.
Error Reader::error_at_peek(std::string message) const {
    return error_at(m_index + 1, std::move(message));
}

// Skips whitespace for good but leaves m_index on the character it returns, so calling it again
// gives the same answer. Whoever uses the character must advance m_index past it.
std::optional<char> Reader::peek() {
    while (m_index < m_text.size()) {
        const char c = m_text[m_index];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
        ++m_index;
    }
    return std::nullopt;
}

bool Reader::at_end() {
    return !peek().has_value();
}

// Counts down before testing: with 3 left, two nested containers open and the third fails. The
// limit bounds the recursion of skip_value, which deeply nested text could otherwise drive until
// the stack is full.
done Reader::enter() {
    if (--m_remaining_depth == 0) return tl::unexpected(error_at_peek("recursion limit exceeded"));
    return {};
}

// Expects m_index on the brace, where peek leaves it, and does not test that it is one.
done Reader::begin_object() {
    if (auto entered = enter(); !entered) return entered;
    ++m_index;  // "{"
    return {};
}

// The caller keeps one flag per object, true at the start, which decides whether a comma is due
// before the key. An empty optional means that the closing brace is next; it is left for
// end_object to consume.
parsed<std::optional<std::string>> Reader::next_key(bool& first) {
    auto c = peek();
    if (!c) return tl::unexpected(error_at_peek("EOF while parsing an object"));
    if (*c == '}') return std::optional<std::string>{};
    if (*c == ',' && !first) {
        ++m_index;
        c = peek();
    } else if (first) {
        // A comma before the first key lands here as well, and is refused below because it does
        // not start a string.
        first = false;
    } else {
        return tl::unexpected(error_at_peek("expected `,` or `}`"));
    }
    if (!c) return tl::unexpected(error_at_peek("EOF while parsing a value"));
    // Only a comma can lead here, since a brace without one has already returned above.
    if (*c == '}') return tl::unexpected(error_at_peek("trailing comma"));
    if (*c != '"') return tl::unexpected(error_at_peek("key must be a string"));
    auto key = read_string();
    if (!key) return tl::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
}

done Reader::colon() {
    auto c = peek();
    if (!c) return tl::unexpected(error_at_peek("EOF while parsing an object"));
    if (*c != ':') return tl::unexpected(error_at_peek("expected `:`"));
    ++m_index;
    return {};
}

// After next_key has found no more keys, the brace is known to be next. The other answers are for
// a caller that stops before the object is finished.
done Reader::end_object() {
    auto c = peek();
    if (!c) return tl::unexpected(error_at_peek("EOF while parsing an object"));
    if (*c == ',') return tl::unexpected(error_at_peek("trailing comma"));
    if (*c != '}') return tl::unexpected(error_at_peek("trailing characters"));
    ++m_index;
    leave();
    return {};
}

done Reader::begin_array() {
    if (auto entered = enter(); !entered) return entered;
    ++m_index;  // "["
    return {};
}

// Keeps its flag as next_key does, but consumes at most the comma: true means that the caller must
// now read a value.
parsed<bool> Reader::next_element(bool& first) {
    auto c = peek();
    if (!c) return tl::unexpected(error_at_peek("EOF while parsing a list"));
    if (*c == ']') return false;
    if (*c == ',' && !first) {
        ++m_index;
        c = peek();
    } else if (first) {
        // A comma before the first element is not refused here. It is taken for the start of the
        // value, and skip_value then answers "expected value".
        first = false;
    } else {
        return tl::unexpected(error_at_peek("expected `,` or `]`"));
    }
    if (!c) return tl::unexpected(error_at_peek("EOF while parsing a value"));
    if (*c == ']') return tl::unexpected(error_at_peek("trailing comma"));
    return true;
}

done Reader::end_array() {
    auto c = peek();
    if (!c) return tl::unexpected(error_at_peek("EOF while parsing a list"));
    if (*c == ']') {
        ++m_index;
        leave();
        return {};
    }
    // Looks past the comma only to choose the message: "[1,]" has a trailing comma, while "[1,2]"
    // ended after its first element has trailing characters. Both are errors, so m_index is not
    // moved back.
    if (*c == ',') {
        ++m_index;
        auto next = peek();
        if (next && *next == ']') return tl::unexpected(error_at_peek("trailing comma"));
    }
    return tl::unexpected(error_at_peek("trailing characters"));
}

// Needs exactly four digits, the highest first, so "00e9" gives 0xE9.
parsed<std::uint32_t> Reader::read_hex4() {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
        if (m_index >= m_text.size()) return tl::unexpected(error_here("EOF while parsing a string"));
        const int digit = hex_value(m_text[m_index++]);
        if (digit < 0) return tl::unexpected(error_here("invalid escape"));
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Expects m_index on the opening quotation mark and leaves it after the closing one. The result is
// the decoded text, with escapes resolved.
parsed<std::string> Reader::read_string() {
    ++m_index;  // opening quotation mark
    std::string out;
    for (;;) {
        // Copy a run of plain bytes at once.
        std::size_t run = m_index;
        while (run < m_text.size()) {
            const auto u = static_cast<unsigned char>(m_text[run]);
            if (u == '"' || u == '\\' || u < 0x20 || u >= 0x80) break;
            ++run;
        }
        out.append(m_text.substr(m_index, run - m_index));
        m_index = run;
        if (m_index >= m_text.size()) return tl::unexpected(error_here("EOF while parsing a string"));
        const auto u = static_cast<unsigned char>(m_text[m_index]);
        if (u == '"') {
            ++m_index;
            return out;
        }
        if (u < 0x20) {
            // Consumed before the error is made, so that the column from error_here counts the
            // faulty byte.
            ++m_index;
            return tl::unexpected(
                error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (u >= 0x80) {
            // A length of 0 is taken as an invalid sequence. Any other sequence is copied whole,
            // so its later bytes are not examined one by one.
            const std::size_t length = common::utf8_sequence_length(m_text, m_index);
            if (length == 0) {
                ++m_index;
                return tl::unexpected(error_here("invalid unicode code point"));
            }
            out.append(m_text.substr(m_index, length));
            m_index += length;
            continue;
        }
        // A backslash escape.
        ++m_index;
        if (m_index >= m_text.size()) return tl::unexpected(error_here("EOF while parsing a string"));
        const char e = m_text[m_index++];
        switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto first = read_hex4();
                if (!first) return tl::unexpected(first.error());
                std::uint32_t cp = *first;
                // A surrogate from this range can only be the second half of a pair, so it is
                // refused in first place.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return tl::unexpected(error_here("lone leading surrogate in hex escape"));
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (m_index + 1 >= m_text.size() || m_text[m_index] != '\\' ||
                        m_text[m_index + 1] != 'u') {
                        return tl::unexpected(error_here("unexpected end of hex escape"));
                    }
                    m_index += 2;
                    auto second = read_hex4();
                    if (!second) return tl::unexpected(second.error());
                    if (*second < 0xDC00 || *second > 0xDFFF) {
                        return tl::unexpected(error_here("lone leading surrogate in hex escape"));
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                }
                common::append_utf8(out, cp);
                break;
            }
            default:
                return tl::unexpected(error_here("invalid escape"));
        }
    }
}

// Refuses what a double cannot hold, such as 1e400. A number that is too small, such as 1e-400,
// passes and converts to zero.
parsed<Number> Reader::read_number() {
    auto number = read_number_as_written();
    if (number && !number->as_u64() && !number->as_i64() && std::isinf(number->as_double())) {
        return tl::unexpected(error_here("number out of range"));
    }
    return number;
}

// Checks the form and marks where the number ends, without converting it, so its size does not
// matter here. The first character is read without a bounds test, so the caller must have seen one
// with peek.
parsed<Number> Reader::read_number_as_written() {
    const std::size_t start = m_index;
    Number number;
    const auto more = [&] { return m_index < m_text.size(); };
    const auto bad_or_eof = [&]() -> Error {
        return more() ? error_at_peek("invalid number") : error_here("EOF while parsing a value");
    };
    if (m_text[m_index] == '-') {
        number.negative = true;
        ++m_index;
    }
    if (!more()) return tl::unexpected(error_here("EOF while parsing a value"));
    if (m_text[m_index] == '0') {
        ++m_index;
        // JSON has no leading zeros: "01" fails here, while "0" and "0.1" go on.
        if (more() && is_digit(m_text[m_index])) return tl::unexpected(error_at_peek("invalid number"));
    } else if (is_digit(m_text[m_index])) {
        while (more() && is_digit(m_text[m_index])) ++m_index;
    } else {
        ++m_index;
        return tl::unexpected(error_here("invalid number"));
    }
    if (more() && m_text[m_index] == '.') {
        number.has_fraction_or_exponent = true;
        ++m_index;
        if (!more() || !is_digit(m_text[m_index])) return tl::unexpected(bad_or_eof());
        while (more() && is_digit(m_text[m_index])) ++m_index;
    }
    if (more() && (m_text[m_index] == 'e' || m_text[m_index] == 'E')) {
        number.has_fraction_or_exponent = true;
        ++m_index;
        if (more() && (m_text[m_index] == '+' || m_text[m_index] == '-')) ++m_index;
        if (!more() || !is_digit(m_text[m_index])) return tl::unexpected(bad_or_eof());
        while (more() && is_digit(m_text[m_index])) ++m_index;
    }
    // The minus sign stays in the text, where from_chars reads it again for the signed
    // conversions.
    number.text = m_text.substr(start, m_index - start);
    return number;
}

// Does not look at what follows the word: of "nullx" it takes "null" and leaves the "x" for the
// caller's next step to refuse. After a mismatch part of the word is already consumed, so the
// reader cannot try something else.
parsed<void> Reader::read_literal(std::string_view word) {
    for (char expected : word) {
        if (m_index >= m_text.size()) return tl::unexpected(error_here("EOF while parsing a value"));
        if (m_text[m_index++] != expected) return tl::unexpected(error_here("expected ident"));
    }
    return {};
}

// Uses the same functions as real reading, so a skipped value must be just as well formed, down to
// the range of its numbers.
done Reader::skip_value() {
    auto c = peek();
    if (!c) return tl::unexpected(error_at_peek("EOF while parsing a value"));
    switch (*c) {
        case 'n':
            return read_literal("null");
        case 't':
            return read_literal("true");
        case 'f':
            return read_literal("false");
        case '"': {
            auto s = read_string();
            if (!s) return tl::unexpected(s.error());
            return {};
        }
        case '[': {
            if (auto opened = begin_array(); !opened) return opened;
            bool first = true;
            for (;;) {
                auto more = next_element(first);
                if (!more) return tl::unexpected(more.error());
                if (!*more) break;
                // Each level of nesting has its own flag for the first element; the depth is
                // limited by enter.
                if (auto skipped = skip_value(); !skipped) return skipped;
            }
            return end_array();
        }
        case '{': {
            if (auto opened = begin_object(); !opened) return opened;
            bool first = true;
            for (;;) {
                auto key = next_key(first);
                if (!key) return tl::unexpected(key.error());
                if (!*key) break;
                if (auto separated = colon(); !separated) return separated;
                if (auto skipped = skip_value(); !skipped) return skipped;
            }
            return end_object();
        }
        default:
            if (*c == '-' || is_digit(*c)) {
                auto n = read_number();
                if (!n) return tl::unexpected(n.error());
                return {};
            }
            return tl::unexpected(error_at_peek("expected value"));
    }
}

parsed<std::string> Reader::describe_next_value() {
    auto c = peek();
    if (!c) return tl::unexpected(error_at_peek("EOF while parsing a value"));
    switch (*c) {
        case 'n':
            if (auto r = read_literal("null"); !r) return tl::unexpected(r.error());
            return std::string("null");
        case 't':
            if (auto r = read_literal("true"); !r) return tl::unexpected(r.error());
            return std::string("boolean `true`");
        case 'f':
            if (auto r = read_literal("false"); !r) return tl::unexpected(r.error());
            return std::string("boolean `false`");
        case '"': {
            auto s = read_string();
            if (!s) return tl::unexpected(s.error());
            return describe_string(*s);
        }
        // Containers are named without being read, so a fault inside them does not hide the type
        // error. m_index stays on the bracket, while after a plain value it is past the end, and
        // invalid_type reports that position.
        case '[':
            return std::string("sequence");
        case '{':
            return std::string("map");
        default:
            if (*c == '-' || is_digit(*c)) {
                auto n = read_number();
                if (!n) return tl::unexpected(n.error());
                return n->describe();
            }
            return tl::unexpected(error_at_peek("expected value"));
    }
}

// A value that is itself malformed gives its own error, as its type cannot be told. With "a
// string" wanted and 12 found, the text is "invalid type: integer `12`, expected a string".
Error Reader::invalid_type(std::string_view wanted) {
    auto found = describe_next_value();
    if (!found) return found.error();
    return error_here(fmt::format("invalid type: {}, expected {}", *found, wanted));
}

}  // namespace common::json_strict
