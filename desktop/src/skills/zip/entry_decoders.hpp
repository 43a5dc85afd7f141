#pragma once
/// The compression methods a zip entry may use, each decoded as a stream in bounded pieces.

#include <cstdint>

#include "skills/zip/byte_stream.hpp"

namespace tarnwick::skills::zip {

/// Method numbers of the zip format that the reader decodes.
enum Method : std::uint16_t {
    stored = 0,
    deflate = 8,
    deflate64 = 9,
    bzip2 = 12,
    lzma = 14,
    zstandard = 93,
    xz = 95,
};

/// Whether entries compressed with `method` can be decoded.
bool is_supported_method(std::uint16_t method);

/// What a decoder needs of an entry's header.
struct DecodeParams {
    std::uint16_t method = stored;
    std::uint16_t flags = 0;  ///< general-purpose bits; bit 1 marks an LZMA end marker
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
};

/// Space the decoders write their output into before handing it to the sink.
constexpr std::size_t decode_output_size = 256 * 1024;

/// Decodes one entry's data from `source` into `sink`. The method must be supported. `output`
/// (`decode_output_size` bytes) is the decoders' working space: its content on entry does not
/// matter, so one buffer serves every entry of an archive without being cleared.
common::status decode_entry(const DecodeParams& params, const ByteSource& source, const ByteSink& sink,
                            std::span<std::uint8_t> output);

}  // namespace tarnwick::skills::zip
