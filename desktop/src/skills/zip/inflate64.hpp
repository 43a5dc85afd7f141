#pragma once
/// Inflater for Deflate64 ("enhanced deflate"): Deflate with a 64 KiB window, length code 285
/// meaning 3 plus 16 extra bits, and the distance codes 30 and 31.

#include "skills/zip/byte_stream.hpp"

namespace tarnwick::skills::zip {

/// Decodes one Deflate64 stream from `source` into `sink`, in pieces of at most 64 KiB.
/// Fails on damaged data, on input that ends before the last block, or with the sink's error.
common::status inflate64(const ByteSource& source, const ByteSink& sink);

}  // namespace tarnwick::skills::zip
