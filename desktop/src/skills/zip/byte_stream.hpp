#pragma once
/// The two ends of a decoder: a source of compressed pieces and a sink for decompressed ones.

#include <cstdint>
#include <functional>
#include <span>

#include "common/result.hpp"

namespace tarnwick::skills::zip {

/// Hands out the next bounded piece of input; an empty piece means the input has ended.
using ByteSource = std::function<common::result<std::span<const std::uint8_t>>()>;

/// Takes one piece of output; an error stops the decoder with that text.
using ByteSink = std::function<common::status(std::span<const std::uint8_t>)>;

}  // namespace tarnwick::skills::zip
