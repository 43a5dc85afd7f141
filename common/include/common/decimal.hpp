#pragma once
/// Reading unsigned decimal numbers from text the way the shell's inputs write them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

/// Reads `text` as an unsigned decimal number no greater than `max`: digits only, with one
/// optional leading "+"; an empty text, a lone sign, any other character or overflow give none.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text, std::uint64_t max);

}  // namespace common
