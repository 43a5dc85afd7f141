/*
 * Checks, decodes, repairs and writes UTF-8, beside small ASCII helpers for trimming, case and
 * comparison. One strict scan judges the bytes at a single offset, and the checking, decoding and
 * lossy functions walk a string by the lengths it reports. Latin-1 conversion builds on the same
 * parts, encoding in one direction and decoding in the other. No function keeps state between
 * calls.
 */
#include "common/text.hpp"

#include <cstdint>
#include <cstring>

namespace common {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
constexpr std::string_view ascii_white_space = " \t\r\n\f\v";

// The bytes at `i` read as far as they can form UTF-8: the sequence's whole length when they do,
// else how many bytes the longest invalid prefix takes (at least 1).
struct Scan {
    // A finished scan sets exactly one of the two fields, so `valid == 0` alone means failure.
    std::size_t valid = 0;
    std::size_t invalid = 0;
};

// `i` must lie inside `s`, as the lead byte is read without a bounds test. For E2 82 41 the second
// byte fits but 41 is no continuation byte, so the result is {0, 2}.
Scan scan_sequence(std::string_view s, std::size_t i) {
    // Plain `char` may be signed; without the cast, bytes from 0x80 up could compare as negative.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {1, 0};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong forms, so they end in the last branch with stray
    // continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0, 1};
    }
    std::size_t k = 1;
    for (; k < length; ++k) {
        const unsigned char first = k == 1 ? low : 0x80, last = k == 1 ? high : 0xBF;
        // The bounds test must come first, so that a cut-off sequence ends the scan without
        // reading past the end. `k` counts the bytes accepted so far and leaves out the failing
        // one.
        if (i + k >= s.size() || byte(i + k) < first || byte(i + k) > last) return {0, k};
    }
    return {length, 0};
}

}  // namespace

// Returns 0 for an invalid sequence, which callers must test before stepping or their loop would
// stand still.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    return scan_sequence(text, i).valid;
}

// With E2 82 41, `per_prefix` writes one replacement and then "A"; otherwise E2 and 82 each get
// their own replacement.
std::string utf8_lossy(std::string_view bytes, Lossy mode) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Scan scan = scan_sequence(bytes, i);
        if (scan.valid != 0) {
            out.append(bytes.substr(i, scan.valid));
            i += scan.valid;
        } else {
            out += replacement_character;
            // The byte that ended an invalid prefix is read again as the start of what follows.
            i += mode == Lossy::per_prefix ? scan.invalid : 1;
        }
    }
    return out;
}

// Empty input counts as valid and gives `npos`.
std::size_t invalid_utf8_offset(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) return i;
        i += length;
    }
    return std::string_view::npos;
}

// An offset at or past the end gives nullopt, so callers need no bounds test of their own.
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t i) {
    const std::size_t length = i < text.size() ? utf8_sequence_length(text, i) : 0;
    if (length == 0) return std::nullopt;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    // Indexed by sequence length. E2 82 AC keeps 0x2 from the lead, then grows to 0x82 and 0x20AC.
    static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = byte(0) & lead_bits[length];
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
    return Utf8Char{cp, length};
}

std::string latin1_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The unsigned cast keeps byte E9 as code point 0xE9, written as C3 A9, instead of a
    // sign-extended value.
    for (const char byte : bytes) append_utf8(out, static_cast<unsigned char>(byte));
    return out;
}

// All or nothing: one invalid sequence or code point above 0xFF discards the whole result.
std::optional<std::string> latin1_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decode_utf8_at(text, i);
        if (!decoded || decoded->code_point > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(decoded->code_point));
        i += decoded->length;
    }
    return out;
}

// `cp` must be no surrogate and at most 0x10FFFF, as neither is tested here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string_view trim(std::string_view text) {
    return trim(text, ascii_white_space);
}

// The result is a view into `text`, whose storage must outlive it.
std::string_view trim(std::string_view text, std::string_view set) {
    const auto first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

// Bytes outside A to Z stay as they are, so multi-byte UTF-8 sequences survive.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lowered = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowered(a[i]) != lowered(b[i])) return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view bytes) {
    // Most text checked here is largely ASCII: runs of it are passed eight bytes at a time.
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        if (n - i >= 8) {
            std::uint64_t word = 0;
            // `memcpy` allows any alignment, and byte order does not matter because the mask is
            // the same for each byte.
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & high_bits) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// A path that is not valid UTF-8 comes back altered, so the text may no longer name the same file.
std::string path_to_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

}  // namespace common
