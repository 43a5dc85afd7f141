#pragma once
/// Text helpers shared by the programs.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace common {

/// How a lossy decode replaces what is not UTF-8 with U+FFFD.
enum class Lossy {
    per_byte,    ///< one U+FFFD for each byte that starts no valid sequence
    per_prefix,  ///< one U+FFFD for each maximal invalid prefix, as web pages decode
};

/// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string utf8_lossy(std::string_view bytes, Lossy mode = Lossy::per_byte);

/// Whether the bytes are valid UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

/// Offset of the first byte at which `bytes` stops being valid UTF-8, or npos when it never does.
std::size_t invalid_utf8_offset(std::string_view bytes);

/// Length of the valid UTF-8 sequence that starts at `text[i]` (1 for ASCII), or 0 when none does.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

/// One code point read from UTF-8 text, with the length of its sequence.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 0;
};

/// The code point of the valid sequence at `text[i]`, or nothing when no valid sequence starts there.
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t i);

/// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

/// Bytes as the text of one code point U+0000..U+00FF each, as the web reads the bytes of a
/// header: valid UTF-8 whatever the bytes, and `latin1_bytes` gives them back.
std::string latin1_text(std::string_view bytes);

/// The bytes a UTF-8 text of code points U+0000..U+00FF stands for, one each; nothing when the
/// text is not UTF-8 or holds a code point past U+00FF.
std::optional<std::string> latin1_bytes(std::string_view text);

/// The text without leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view trim(std::string_view text);
/// The text without leading and trailing characters of `set`.
std::string_view trim(std::string_view text, std::string_view set);

/// The text with the ASCII letters lowered; every other byte, UTF-8 included, unchanged.
std::string ascii_lower(std::string_view text);

/// The text with the ASCII letters raised; every other byte, UTF-8 included, unchanged.
std::string ascii_upper(std::string_view text);

/// Whether the texts are equal when ASCII letters are compared without their case.
bool iequals_ascii(std::string_view a, std::string_view b);

/// A path as UTF-8 text, with invalid sequences replaced (the path's native bytes otherwise).
std::string path_to_text(const std::filesystem::path& path);

}  // namespace common
