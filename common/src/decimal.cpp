/*
 * Reads decimal digits, after at most one leading "+", into a number by multiplying and adding;
 * empty text, a lone "+" or any other character gives nothing.
 */
#include "common/decimal.hpp"

namespace common {

std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text, std::uint64_t max) {
    // std::from_chars refuses the "+", which these inputs allow.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace common
