#pragma once
/// Inflater for Deflate64 ("enhanced deflate"): Deflate with a 64 KiB window, length code 285
/// meaning 3 plus 16 extra bits, and the distance codes 30 and 31.

#include <cstddef>
#include <span>

#include "skills/zip/byte_stream.hpp"

namespace tarnwick::skills::zip {

/// The size of the window a Deflate64 stream refers back into.
constexpr std::size_t inflate64_window_size = 64 * 1024;

/// Decodes one Deflate64 stream from `source` into `sink`, in pieces of at most 64 KiB, using
/// `window` (`inflate64_window_size` bytes, content ignored: nothing is read before it is written).
/// Fails on damaged data, on input that ends before the last block, or with the sink's error.
common::status inflate64(const ByteSource& source, const ByteSink& sink, std::span<std::uint8_t> window);

}  // namespace tarnwick::skills::zip
