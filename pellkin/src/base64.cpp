#include "base64.hpp"

namespace pellkin {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (const std::size_t rest = size - i; rest > 0) {
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        if (rest == 2) n |= std::uint32_t(data[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

common::result<std::string> base64_decode(std::string_view text) {
    // The alphabet's characters and "=" in order, everything else dropped.
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (value_of(c) >= 0 || c == '=') kept += c;
    if (kept.size() % 4 != 0) return common::fail("Incorrect padding: the data is not a multiple of 4 characters");
    const auto first_pad = kept.find('=');
    if (first_pad != std::string::npos &&
        (first_pad < kept.size() - 2 || kept.find_first_not_of('=', first_pad) != std::string::npos))
        return common::fail("Invalid base64: '=' in the middle of the data");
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
                n |= static_cast<std::uint32_t>(value_of(c));
        }
        out += static_cast<char>((n >> 16) & 0xff);
        if (pads < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pads < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

}  // namespace pellkin
