/*
 * Parses JSON text by recursive descent into a StrictValue tree with positions, and converts
 * nlohmann values into the same tree without them. parse_value() picks a branch by the first byte,
 * and arrays and objects call it again one level deeper. The parsing methods share the cursor
 * m_index, which each leaves just past what it accepted. On failure they return false after
 * set_error() has stored a finished message in m_error, and parse_document() hands that message
 * out.
 */
#include "common/strict_json.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace common {

namespace {

// Bounds the recursion, and with it the use of the call stack. 128 nested arrays or objects pass;
// the 129th is refused.
constexpr int max_depth = 128;

// Serves one document, since the cursor is not reset. It holds only a view, so the text must
// outlive it.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    result<StrictValue> parse_document() {
        StrictValue value;
        if (!parse_value(value, 0)) return fail(m_error);
        skip_whitespace();
        if (m_index < m_text.size()) return error_here("trailing characters");
        return value;
    }

private:
    // Position of the byte at `index` (of the last byte when the text has ended).
    JsonPosition position_of(size_t index) const {
        // Empty text has no last byte, and size() - 1 would wrap around.
        if (m_text.empty()) return {1, 1};
        if (index >= m_text.size()) index = m_text.size() - 1;
        JsonPosition p{1, 1};
        size_t line_start = 0;
        // Counts from the start each time and keeps no state, so positions may be asked for in any
        // order.
        for (size_t i = 0; i < index; ++i) {
            if (m_text[i] == '\n') {
                ++p.line;
                line_start = i + 1;
            }
        }
        // Counted in bytes from the line's first byte, which is column 1.
        p.column = static_cast<std::uint32_t>(index - line_start + 1);
        return p;
    }

    tl::unexpected<std::string> error_here(std::string_view what) { return fail(error_at(what, m_index)); }

    std::string error_at(std::string_view what, size_t index) const {
        return with_position(std::string(what), position_of(index));
    }

    // Returns false so that a caller can record the error and leave in one statement.
    bool set_error(std::string_view what, size_t index) {
        m_error = error_at(what, index);
        return false;
    }

    void skip_whitespace() {
        while (m_index < m_text.size()) {
            const char c = m_text[m_index];
            // JSON's four whitespace bytes. Any other, such as a form feed, stays for the next
            // step to refuse.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++m_index;
        }
    }

    bool at_end() const { return m_index >= m_text.size(); }
    // Has no bounds check: callers must rule out at_end() first.
    char peek() const { return m_text[m_index]; }

    // `depth` is the number of arrays and objects around this value, 0 for the outermost.
    bool parse_value(StrictValue& out, int depth) {
        skip_whitespace();
        if (at_end()) return set_error("EOF while parsing a value", m_index);
        out.first = position_of(m_index);
        const char c = peek();
        bool ok = false;
        switch (c) {
            case '{': ok = parse_object(out, depth); break;
            case '[': ok = parse_array(out, depth); break;
            case '"':
                out.kind = StrictValue::Kind::string;
                ok = parse_string(out.text);
                break;
            case 't': ok = parse_literal("true", out, StrictValue::Kind::boolean, true); break;
            case 'f': ok = parse_literal("false", out, StrictValue::Kind::boolean, false); break;
            case 'n': ok = parse_literal("null", out, StrictValue::Kind::null, false); break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    ok = parse_number(out);
                } else {
                    return set_error("expected value", m_index);
                }
        }
        // The cursor is one past the value, so for `[1]` the last position is column 3. On failure
        // `last` is not set.
        if (ok) out.last = position_of(m_index - 1);
        return ok;
    }

    bool parse_literal(std::string_view word, StrictValue& out, StrictValue::Kind kind, bool value) {
        for (size_t i = 0; i < word.size(); ++i) {
            if (at_end()) return set_error("EOF while parsing a value", m_index);
            // Compared letter by letter, so `tru` reports the end of the text and `trux` points at
            // the `x`. In `truex` the word passes and the caller refuses the `x`.
            if (peek() != word[i]) return set_error("expected ident", m_index);
            ++m_index;
        }
        out.kind = kind;
        out.boolean = value;
        return true;
    }

    bool parse_number(StrictValue& out) {
        const size_t start = m_index;
        // Tests for the end first, so it can be called at any cursor position.
        const auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
        if (peek() == '-') ++m_index;
        if (!digit()) return set_error(at_end() ? "EOF while parsing a value" : "invalid number", m_index);
        // A leading zero must stand alone: `0` and `0.5` pass, `01` fails at the `1`.
        if (peek() == '0') {
            ++m_index;
            if (digit()) return set_error("invalid number", m_index);
        } else {
            while (digit()) ++m_index;
        }
        if (!at_end() && peek() == '.') {
            ++m_index;
            // A point needs a digit after it, so `1.` and `1.e5` are refused.
            if (!digit()) return set_error(at_end() ? "EOF while parsing a value" : "invalid number", m_index);
            while (digit()) ++m_index;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++m_index;
            // The sign is optional but the digits are not: `1e+` fails.
            if (!at_end() && (peek() == '+' || peek() == '-')) ++m_index;
            if (!digit()) return set_error(at_end() ? "EOF while parsing a value" : "invalid number", m_index);
            while (digit()) ++m_index;
        }
        out.kind = StrictValue::Kind::number;
        // Kept as written, with no conversion and no range check, so a number too large for 64
        // bits keeps its digits.
        out.text = std::string(m_text.substr(start, m_index - start));
        return true;
    }

    bool parse_hex4(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return set_error("EOF while parsing a string", m_index);
            const char c = peek();
            std::uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
            else return set_error("invalid escape", m_index);
            value = value * 16 + d;
            ++m_index;
        }
        return true;
    }

    // Expects the cursor on the opening quote and leaves it past the closing one. Used for keys
    // and values alike; `out` receives the decoded text.
    bool parse_string(std::string& out) {
        ++m_index;  // opening quote
        out.clear();
        for (;;) {
            if (at_end()) return set_error("EOF while parsing a string", m_index);
            // Unsigned, because where char is signed, bytes from 0x80 up would be negative and
            // count as control characters below.
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_index;
                return true;
            }
            if (c < 0x20) return set_error("control character (\\u0000-\\u001F) found while parsing a string", m_index);
            if (c == '\\') {
                ++m_index;
                if (at_end()) return set_error("EOF while parsing a string", m_index);
                const char e = peek();
                // Steps past the escape letter first, so parse_hex4() starts on a digit; the
                // default branch goes back one to point at the letter.
                ++m_index;
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        std::uint32_t cp;
                        if (!parse_hex4(cp)) return false;
                        // The second half of a surrogate pair cannot come first.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            return set_error("lone leading surrogate in hex escape", m_index - 1);
                        }
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (m_index + 1 >= m_text.size() || m_text[m_index] != '\\' || m_text[m_index + 1] != 'u') {
                                return set_error("unexpected end of hex escape", m_index);
                            }
                            m_index += 2;
                            std::uint32_t low;
                            if (!parse_hex4(low)) return false;
                            if (low < 0xDC00 || low > 0xDFFF) {
                                return set_error("lone leading surrogate in hex escape", m_index - 1);
                            }
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        common::append_utf8(out, cp);
                        break;
                    }
                    default: return set_error("invalid escape", m_index - 1);
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++m_index;
                continue;
            }
            // A length of 0 marks bytes that are not valid UTF-8; otherwise the whole sequence is
            // copied unchanged.
            const size_t length = common::utf8_sequence_length(m_text, m_index);
            if (length == 0) return set_error("invalid unicode code point", m_index);
            out.append(m_text.substr(m_index, length));
            m_index += length;
        }
    }

    bool parse_array(StrictValue& out, int depth) {
        // Checked before the bracket is consumed, so the error points at the bracket that goes too
        // deep.
        if (depth + 1 > max_depth) return set_error("recursion limit exceeded", m_index);
        out.kind = StrictValue::Kind::array;
        ++m_index;
        skip_whitespace();
        if (at_end()) return set_error("EOF while parsing a list", m_index);
        // The empty array is settled here, because inside the loop a `]` right after a comma is an
        // error.
        if (peek() == ']') {
            ++m_index;
            return true;
        }
        for (;;) {
            StrictValue item;
            if (!parse_value(item, depth + 1)) return false;
            out.items.push_back(std::move(item));
            skip_whitespace();
            if (at_end()) return set_error("EOF while parsing a list", m_index);
            if (peek() == ']') {
                ++m_index;
                return true;
            }
            if (peek() != ',') return set_error("expected `,` or `]`", m_index);
            ++m_index;
            skip_whitespace();
            // `[1,]` fails at column 4, on the bracket. If the text ends after the comma,
            // parse_value() reports it.
            if (!at_end() && peek() == ']') return set_error("trailing comma", m_index);
        }
    }

    // Members are kept in the order of the text and keys are not compared, so `{"a":1,"a":2}`
    // gives two members.
    bool parse_object(StrictValue& out, int depth) {
        if (depth + 1 > max_depth) return set_error("recursion limit exceeded", m_index);
        out.kind = StrictValue::Kind::object;
        ++m_index;
        skip_whitespace();
        if (at_end()) return set_error("EOF while parsing an object", m_index);
        if (peek() == '}') {
            ++m_index;
            return true;
        }
        for (;;) {
            skip_whitespace();
            if (at_end()) return set_error("EOF while parsing an object", m_index);
            if (peek() != '"') return set_error("key must be a string", m_index);
            StrictMember member;
            if (!parse_string(member.key)) return false;
            // The closing quote, taken before whitespace is skipped: column 4 in `{"a" : 1}`.
            member.key_end = position_of(m_index - 1);
            skip_whitespace();
            if (at_end()) return set_error("EOF while parsing an object", m_index);
            if (peek() != ':') return set_error("expected `:`", m_index);
            ++m_index;
            if (!parse_value(member.value, depth + 1)) return false;
            out.members.push_back(std::move(member));
            skip_whitespace();
            if (at_end()) return set_error("EOF while parsing an object", m_index);
            if (peek() == '}') {
                ++m_index;
                return true;
            }
            if (peek() != ',') return set_error("expected `,` or `}`", m_index);
            ++m_index;
            skip_whitespace();
            // Caught here so that `{"a":1,}` is reported as a trailing comma and not as a missing
            // key.
            if (!at_end() && peek() == '}') return set_error("trailing comma", m_index);
        }
    }

    std::string_view m_text;
    // Offset of the next unread byte; it never moves back.
    size_t m_index = 0;
    std::string m_error;
};

}  // namespace

// Goes by the spelling: `-7` counts as an integer, `7.0` and `7e0` do not, though their value is
// whole.
bool StrictValue::is_integer_text() const {
    return kind == Kind::number && text.find_first_of(".eE") == std::string::npos;
}

std::string with_position(std::string message, JsonPosition position) {
    // An unknown position adds nothing to the message.
    if (!position.known()) return message;
    return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// The parser is gone after this line; the tree owns its strings, so `text` need not outlive the
// call.
result<StrictValue> parse_strict_json(std::string_view text) { return Parser(text).parse_document(); }

// Copies the tree recursively. Positions keep their defaults, since no text was read.
StrictValue strict_from_json(const nlohmann::json& value) {
    StrictValue out;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: out.kind = StrictValue::Kind::null; break;
        case nlohmann::json::value_t::boolean:
            out.kind = StrictValue::Kind::boolean;
            out.boolean = value.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
            out.kind = StrictValue::Kind::number;
            out.text = std::to_string(value.get<std::int64_t>());
            break;
        // Values above the signed 64-bit maximum need the unsigned read.
        case nlohmann::json::value_t::number_unsigned:
            out.kind = StrictValue::Kind::number;
            out.text = std::to_string(value.get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float: {
            out.kind = StrictValue::Kind::number;
            // The text must show a point or an exponent, or is_integer_text() would accept a
            // float.
            out.text = value.dump();
            // Keep it recognisable as a fraction even when it prints without one.
            if (out.text.find_first_of(".eE") == std::string::npos) out.text += ".0";
            break;
        }
        case nlohmann::json::value_t::string:
            out.kind = StrictValue::Kind::string;
            out.text = value.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            out.kind = StrictValue::Kind::array;
            for (const auto& item : value) out.items.push_back(strict_from_json(item));
            break;
        case nlohmann::json::value_t::object:
            out.kind = StrictValue::Kind::object;
            // The empty braces leave key_end at its default. With nlohmann's default sorted object
            // the members arrive in key order.
            for (const auto& [key, member] : value.items()) out.members.push_back({key, {}, strict_from_json(member)});
            break;
        // The result has no items; the binary content is left out.
        case nlohmann::json::value_t::binary: out.kind = StrictValue::Kind::array; break;
    }
    return out;
}

}  // namespace common
