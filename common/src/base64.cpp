/*
 * Converts bytes to base64 and back by regrouping 8-bit bytes and 6-bit symbols. Encoding pads the
 * last group with "=". Of the two decoders, one accepts only the canonical form and names the
 * offending symbol and offset, while the other first drops foreign characters and then decodes
 * groups of four. Both report bad input as a failure and turn empty text into an empty result.
 */
#include "common/base64.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace common {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of the alphabet, with -1 for all other characters, "=" among them.
int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and so becomes "TWFu".
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left gives two symbols, as "M" gives "TQ=="; two give three, as "Ma" gives "TWE=".
    // With none left, nothing is added.
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = at(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

result<std::string> base64_decode_strict(std::string_view text) {
    // Every character must be of the alphabet, except one or two "=" closing the last group.
    size_t padding = 0;
    // At most two are counted, so in "A===" the first "=" belongs to the data and is refused as a
    // symbol at offset 1.
    if (!text.empty() && text.back() == '=')
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    const size_t data_length = text.size() - padding;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (i < data_length && symbol_value(c) < 0) {
            return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(c), i));
        }
    }
    if (text.size() % 4 != 0) {
        // Five symbols leave a lone one, which cannot hold a byte: a wrong length. Three without
        // "=" merely lack their padding.
        return fail(data_length % 4 == 1 || padding > 0 ? "Invalid input length" : "Invalid padding");
    }
    if (padding > 0 && data_length % 4 + padding != 4) return fail("Invalid padding");

    std::string out;
    out.reserve(data_length / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (size_t i = 0; i < data_length; ++i) {
        // Old bits fall off the top harmlessly, since at most 12 are pending at any time.
        accumulator = (accumulator << 6) |
                      static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    // The bits left over after the last whole byte must be zero in the canonical form.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
        return fail(fmt::format("Invalid last symbol {}, offset {}.",
                                static_cast<int>(static_cast<unsigned char>(text[data_length - 1])),
                                data_length - 1));
    }
    return out;
}

result<std::string> base64_decode_skipping(std::string_view text) {
    // The alphabet's characters and "=" in order, everything else dropped.
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (symbol_value(static_cast<unsigned char>(c)) >= 0 || c == '=') kept += c;
    // Counted after the dropping, so line breaks and spaces do not matter.
    if (kept.size() % 4 != 0) return fail("Incorrect padding: the data is not a multiple of 4 characters");
    const auto first_pad = kept.find('=');
    // Once found, "=" means at least four characters are kept, so the subtraction cannot wrap. It
    // may stand only in the last two places, with nothing but "=" after it.
    if (first_pad != std::string::npos &&
        (first_pad < kept.size() - 2 || kept.find_first_not_of('=', first_pad) != std::string::npos))
        return fail("Invalid base64: '=' in the middle of the data");
    std::string out;
    out.reserve(kept.size() / 4 * 3);
    for (std::size_t i = 0; i < kept.size(); i += 4) {
        std::uint32_t n = 0;
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = kept[i + static_cast<std::size_t>(k)];
            n <<= 6;
            if (c == '=')
                ++pads;
            else
                n |= static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(c)));
        }
        // A pad adds six zero bits and costs one byte: "TWE=" gives "Ma". Leftover bits are not
        // checked here, so "TR==" decodes to "M".
        out += static_cast<char>((n >> 16) & 0xff);
        if (pads < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pads < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

}  // namespace common
