/*
 * Trims and lower-cases UTF-8 text by Unicode rules. Both trimming functions decode one code point
 * at a time with `decode_at`, test it with `is_white_space` and return a view into the caller's
 * text, which must outlive it. `to_lower` returns a new string, using ICU only for text with a
 * byte outside ASCII.
 */
#include "skills/unicode_text.hpp"

#include <memory>

#include <unicode/ucasemap.h>

#include "common/text.hpp"

namespace tarnwick::skills {

namespace {

// The code point that starts at `text[i]`; a byte that starts no valid sequence stands for itself,
// so that reading never leaves `text`.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    if (const auto decoded = common::decode_utf8_at(text, i)) {
        length = decoded->length;
        return decoded->code_point;
    }
    length = 1;
    return static_cast<unsigned char>(text[i]);
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    // If the text was all white space, `begin` already equals the size, the loop below is skipped
    // and the result is empty.
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes (10xxxxxx) to the start of the last character: for
        // U+3000, stored as E3 80 80, it moves from the third byte to the first.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t length = 0;
        if (!is_white_space(decode_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_start_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    return text.substr(begin);
}

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return common::ascii_lower(text);
    // One case map per thread: opening one costs more than lower-casing a description.
    struct Closer {
        void operator()(UCaseMap* map) const { ucasemap_close(map); }
    };
    // Opened on a thread's first non-ASCII text and closed when the thread ends. If opening fails,
    // the null map stays and that thread gets such text back unchanged.
    thread_local std::unique_ptr<UCaseMap, Closer> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, Closer>(ucasemap_open("", 0, &status));
    }();
    if (!map) return std::string(text);
    // Lower-casing can lengthen text: U+023A takes two bytes, its lower case U+2C65 three. A text
    // of 30 bytes gets room for 61.
    std::string out(text.size() + text.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                     text.data(), static_cast<int32_t>(text.size()), &status);
        // On overflow ICU returns the length it needs, so the second attempt has a buffer of that
        // size.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(written), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        // Cuts off the unused rest of the buffer, which would otherwise remain as zero bytes.
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    return std::string(text);
}

}  // namespace tarnwick::skills
