#pragma once
/// JPEG encoding of screen captures.

#include "common/result.hpp"
#include "services/desktop_facility.hpp"

namespace pellkin::services {

/// Encodes a capture as baseline JPEG at `quality`, with optimised entropy coding, in memory.
common::result<Bytes> encode_jpeg(const Image& image, int quality = 80);

}  // namespace pellkin::services
