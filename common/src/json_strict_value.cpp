/*
 * Turns JSON text into a tree of Value nodes that remember where they began and ended, and builds
 * the same kind of tree, without positions, from an nlohmann value. TreeReader asks the Reader for
 * one token at a time, and the Locator turns the Reader's byte offsets into lines and columns.
 * Both work on the same text, so an offset from one is valid in the other. A failure travels up as
 * an Error holding a byte offset and becomes a message with a position in document().
 */
#include "common/json_strict_value.hpp"

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"

namespace common::json_strict {

namespace {

// Finds the line and column of byte offsets. The reader asks in rising order, so the count
// goes on from the last answer instead of starting over.
class Locator {
  public:
    explicit Locator(std::string_view text) : m_text(text) {}

    // The position of the byte at `index`, or of the last byte when the text has ended.
    Position at(std::size_t index) {
        // Empty text has no byte to point at, and size() - 1 below would wrap around.
        if (m_text.empty()) return {1, 1};
        if (index >= m_text.size()) index = m_text.size() - 1;
        // An error can lie before the last position asked for, so going back restarts the count
        // from the first byte.
        if (index < m_scanned) {
            m_scanned = 0;
            m_line = 1;
            m_line_start = 0;
        }
        for (; m_scanned < index; ++m_scanned) {
            if (m_text[m_scanned] == '\n') {
                ++m_line;
                m_line_start = m_scanned + 1;
            }
        }
        // Columns count bytes, not characters: after a two-byte UTF-8 letter the column is two
        // higher.
        return {m_line, static_cast<std::uint32_t>(index - m_line_start + 1)};
    }

    // Where a reading error stands: at the byte at fault.
    Position at_fault(const Error& error) { return error.end == 0 ? Position{1, 1} : at(error.end - 1); }

  private:
    std::string_view m_text;
    // Newlines before this offset are already counted in m_line and m_line_start, so the three
    // must change together.
    std::size_t m_scanned = 0;
    std::uint32_t m_line = 1;
    std::size_t m_line_start = 0;
};

// Recursive descent over one text. The reader's cursor is used up along the way, so an instance
// serves a single document() call.
class TreeReader {
  public:
    // The depth limit goes to the reader, because the recursion here keeps no count of its own.
    explicit TreeReader(std::string_view text) : m_reader(text, value_depth_limit), m_locator(text) {}

    result<Value> document() {
        Value value;
        if (auto read = read_value(value); !read) return failure(read.error());
        // One value must fill the text, so `1 2` is refused.
        if (!m_reader.at_end()) return failure(m_reader.error_at_peek("trailing characters"));
        return value;
    }

  private:
    tl::unexpected<std::string> failure(const Error& error) {
        return tl::unexpected(with_position(error.message, m_locator.at_fault(error)));
    }

    done read_value(Value& out) {
        const auto c = m_reader.peek();
        if (!c) return tl::unexpected(m_reader.error_at_peek("EOF while parsing a value"));
        // Must be taken before a branch below consumes the value.
        out.first = m_locator.at(m_reader.offset());
        done read;
        switch (*c) {
            case '{':
                read = read_object(out);
                break;
            case '[':
                read = read_array(out);
                break;
            case '"':
                read = read_string(out);
                break;
            case 't':
                read = read_literal(out, "true", Value::Kind::boolean, true);
                break;
            case 'f':
                read = read_literal(out, "false", Value::Kind::boolean, false);
                break;
            case 'n':
                read = read_literal(out, "null", Value::Kind::null, false);
                break;
            default:
                // Numbers start with a minus or a digit, so `+1` and `.5` fail here.
                if (*c != '-' && (*c < '0' || *c > '9')) {
                    return tl::unexpected(m_reader.error_at_peek("expected value"));
                }
                read = read_number(out);
        }
        if (!read) return read;
        // The offset is now one past the value. For `true` at offset 0 it is 4, so the last byte
        // is 3, column 4.
        out.last = m_locator.at(m_reader.offset() - 1);
        return {};
    }

    done read_literal(Value& out, std::string_view word, Value::Kind kind, bool boolean) {
        // Only the first letter has been seen so far; `out` is filled once the reader has accepted
        // the whole word.
        if (auto read = m_reader.read_literal(word); !read) return read;
        out.kind = kind;
        out.boolean = boolean;
        return {};
    }

    done read_number(Value& out) {
        auto number = m_reader.read_number_as_written();
        if (!number) return tl::unexpected(number.error());
        out.kind = Value::Kind::number;
        // Numbers are kept as text, so no digits are lost to rounding.
        out.text = std::string(number->text);
        return {};
    }

    done read_string(Value& out) {
        auto text = m_reader.read_string();
        if (!text) return tl::unexpected(text.error());
        out.kind = Value::Kind::string;
        out.text = std::move(*text);
        return {};
    }

    done read_array(Value& out) {
        if (auto opened = m_reader.begin_array(); !opened) return opened;
        out.kind = Value::Kind::array;
        bool first = true;
        for (;;) {
            // Three outcomes: an error, false when the array has no more items, or true when one
            // follows.
            auto more = m_reader.next_element(first);
            if (!more) return tl::unexpected(more.error());
            if (!*more) break;
            Value item;
            if (auto read = read_value(item); !read) return read;
            out.items.push_back(std::move(item));
        }
        return m_reader.end_array();
    }

    done read_object(Value& out) {
        if (auto opened = m_reader.begin_object(); !opened) return opened;
        out.kind = Value::Kind::object;
        bool first = true;
        for (;;) {
            // The outer level holds an error, the inner one is empty when the object ends, hence
            // the double dereference below.
            auto key = m_reader.next_key(first);
            if (!key) return tl::unexpected(key.error());
            if (!*key) break;
            Member member;
            member.key = std::move(**key);
            // Taken before colon() moves the offset past the key.
            member.key_end = m_locator.at(m_reader.offset() - 1);
            if (auto separated = m_reader.colon(); !separated) return separated;
            if (auto read = read_value(member.value); !read) return read;
            out.members.push_back(std::move(member));
        }
        return m_reader.end_object();
    }

    Reader m_reader;
    Locator m_locator;
};

}  // namespace

bool Value::is_integer_text() const {
    // Judged by spelling, not by value: `10` is an integer, `1.0` and `1e2` are not.
    return kind == Kind::number && text.find_first_of(".eE") == std::string::npos;
}

std::string with_position(std::string message, Position position) {
    if (!position.known()) return message;
    return message + " at line " + std::to_string(position.line) + " column " +
           std::to_string(position.column);
}

result<Value> parse_value(std::string_view text) {
    return TreeReader(text).document();
}

// Recurses through arrays and objects; `first`, `last` and `key_end` keep their defaults, as there
// is no source text.
Value value_from_json(const nlohmann::json& value) {
    Value out;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            out.kind = Value::Kind::null;
            break;
        case nlohmann::json::value_t::boolean:
            out.kind = Value::Kind::boolean;
            out.boolean = value.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
            out.kind = Value::Kind::number;
            out.text = std::to_string(value.get<std::int64_t>());
            break;
        // Kept apart from the signed case so that values above the signed 64-bit maximum print
        // correctly.
        case nlohmann::json::value_t::number_unsigned:
            out.kind = Value::Kind::number;
            out.text = std::to_string(value.get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float: {
            out.kind = Value::Kind::number;
            // is_integer_text() looks for `.`, `e` or `E`, so a float printed without them would
            // pass for an integer.
            out.text = value.dump();
            // Keep it recognisable as a fraction even when it prints without one.
            if (out.text.find_first_of(".eE") == std::string::npos) out.text += ".0";
            break;
        }
        case nlohmann::json::value_t::string:
            out.kind = Value::Kind::string;
            out.text = value.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            out.kind = Value::Kind::array;
            for (const auto& item : value) out.items.push_back(value_from_json(item));
            break;
        case nlohmann::json::value_t::object:
            out.kind = Value::Kind::object;
            // nlohmann's default object is sorted, so members come in key order, not in the order
            // they were written.
            for (const auto& [key, member] : value.items())
                out.members.push_back({key, {}, value_from_json(member)});
            break;
        case nlohmann::json::value_t::binary:
            // Gives an array without items; the bytes are not carried over.
            out.kind = Value::Kind::array;
            break;
    }
    return out;
}

}  // namespace common::json_strict
