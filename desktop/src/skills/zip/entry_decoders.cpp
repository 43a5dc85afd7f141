/*
 * Decompresses one zip entry by pulling pieces from a source and pushing output to a sink.
 * `decode_entry` picks the decoder by method number; most decoders refill the caller's one output
 * buffer and hand it on after each library call, so a sink must be done with the bytes before it
 * returns. Errors from the source or sink end decoding with their own text. The compressed formats
 * find their own end, so input that runs out before it is reported as truncated. Library state is
 * released by guards on each return path.
 */
#include "skills/zip/entry_decoders.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "skills/zip/inflate64.hpp"

namespace tarnwick::skills::zip {

namespace {

constexpr const char* truncated_text = "unexpected end of compressed data";

// Decoders hand out their output buffer in one piece per call.
common::status give(const ByteSink& sink, std::span<std::uint8_t> buffer, std::size_t used) {
    // An empty span is not passed on, so a decoder step without output does not reach the sink.
    if (used == 0) return {};
    return sink(std::span<const std::uint8_t>(buffer.data(), used));
}

// Pieces go straight from source to sink without the output buffer. The end of input is the normal
// end here, as stored data has no end mark of its own.
common::status copy_stored(const ByteSource& source, const ByteSink& sink) {
    for (;;) {
        auto piece = source();
        if (!piece) return common::fail(piece.error());
        if (piece->empty()) return {};
        if (auto taken = sink(*piece); !taken) return taken;
    }
}

common::status inflate_deflate(const ByteSource& source, const ByteSink& sink, std::span<std::uint8_t> out) {
    z_stream stream{};
    // Negative window bits select raw deflate, which is how zip stores it: no zlib header and no
    // trailing checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return common::fail("cannot start the deflate decoder");
    // Set up only after a successful start, so inflateEnd runs once on each path out from here.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    for (;;) {
        auto piece = source();
        if (!piece) return common::fail(piece.error());
        if (piece->empty()) return common::fail(truncated_text);
        // The cast only satisfies zlib's non-const pointer type; inflate does not change its
        // input.
        stream.next_in = const_cast<Bytef*>(piece->data());
        stream.avail_in = static_cast<uInt>(piece->size());
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int code = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR is no failure here: it means that this call could make no progress. It
            // can occur when the previous call used up the input and filled the buffer exactly,
            // and the loop then asked once more.
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                return common::fail(stream.msg != nullptr ? stream.msg : "invalid deflate data");
            }
            // Output is handed on before the end is tested, because the call that reports
            // Z_STREAM_END may also have produced the last bytes.
            if (auto taken = give(sink, out, out.size() - stream.avail_out); !taken) return taken;
            if (code == Z_STREAM_END) return {};
            if (code == Z_BUF_ERROR) break;  // no progress without more input
        } while (stream.avail_in > 0 || stream.avail_out == 0);
    }
}

// Has the same shape as `inflate_deflate`, but bzip2 answers a call without progress with BZ_OK,
// so there is no separate case for it. Bytes after the first stream's end are ignored.
common::status decode_bzip2(const ByteSource& source, const ByteSink& sink, std::span<std::uint8_t> out) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return common::fail("cannot start the bzip2 decoder");
    const std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&stream, BZ2_bzDecompressEnd);
    for (;;) {
        auto piece = source();
        if (!piece) return common::fail(piece.error());
        if (piece->empty()) return common::fail(truncated_text);
        stream.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(piece->data()));
        stream.avail_in = static_cast<unsigned>(piece->size());
        do {
            stream.next_out = reinterpret_cast<char*>(out.data());
            stream.avail_out = static_cast<unsigned>(out.size());
            const int code = BZ2_bzDecompress(&stream);
            // The number is the library's own code, for example -5 for BZ_DATA_ERROR.
            if (code != BZ_OK && code != BZ_STREAM_END)
                return common::fail(fmt::format("invalid bzip2 data ({})", code));
            if (auto taken = give(sink, out, out.size() - stream.avail_out); !taken) return taken;
            if (code == BZ_STREAM_END) return {};
        } while (stream.avail_in > 0 || stream.avail_out == 0);
    }
}

// Turns liblzma's codes into texts, as the library offers no message function. LZMA_BUF_ERROR gets
// the truncation text shared with the other decoders.
std::string lzma_text(lzma_ret code) {
    switch (code) {
        case LZMA_MEM_ERROR:
            return "out of memory";
        case LZMA_FORMAT_ERROR:
            return "invalid xz data (format)";
        case LZMA_OPTIONS_ERROR:
            return "unsupported LZMA options";
        case LZMA_DATA_ERROR:
            return "invalid LZMA data";
        case LZMA_BUF_ERROR:
            return truncated_text;
        default:
            return fmt::format("LZMA decoder error {}", static_cast<int>(code));
    }
}

// Runs a prepared liblzma decoder over the input to its stream end.
common::status run_lzma(lzma_stream& stream, const ByteSource& source, const ByteSink& sink,
                        std::span<const std::uint8_t> first, std::span<std::uint8_t> out) {
    // `decode_lzma` passes the bytes left over from its header; `decode_xz` passes none, so the
    // first round asks the source.
    std::span<const std::uint8_t> piece = first;
    bool ended = false;
    for (;;) {
        if (piece.empty() && !ended) {
            auto next = source();
            if (!next) return common::fail(next.error());
            piece = *next;
            // Remembered so that the source is not asked again after it has reported its end.
            ended = piece.empty();
        }
        stream.next_in = piece.data();
        stream.avail_in = piece.size();
        do {
            stream.next_out = out.data();
            stream.avail_out = out.size();
            // LZMA_FINISH tells the decoder that no more input will follow; it may still need
            // several calls to empty its output.
            const lzma_ret code = lzma_code(&stream, ended ? LZMA_FINISH : LZMA_RUN);
            if (code != LZMA_OK && code != LZMA_STREAM_END) return common::fail(lzma_text(code));
            if (auto taken = give(sink, out, out.size() - stream.avail_out); !taken) return taken;
            if (code == LZMA_STREAM_END) return {};
            // With the input at its end, a buffer that is not full means nothing more is coming.
            // The test is needed because liblzma answers the first call without progress with
            // LZMA_OK and only a repeated one with LZMA_BUF_ERROR.
            if (ended && stream.avail_out != 0) return common::fail(truncated_text);
        } while (stream.avail_in > 0 || stream.avail_out == 0);
        // The loop above ends only when the piece is used up; clearing it makes the next round
        // fetch another.
        piece = {};
    }
}

common::status decode_xz(const ByteSource& source, const ByteSink& sink, std::span<std::uint8_t> out) {
    lzma_stream stream = LZMA_STREAM_INIT;
    // UINT64_MAX sets no memory limit, and flags of 0 make the decoder stop at the end of the
    // first xz stream.
    if (const lzma_ret code = lzma_stream_decoder(&stream, UINT64_MAX, 0); code != LZMA_OK) {
        return common::fail(lzma_text(code));
    }
    const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&stream, lzma_end);
    return run_lzma(stream, source, sink, {}, out);
}

// Method 14: a 4-byte header (version, size of the properties), the properties, then raw LZMA1.
common::status decode_lzma(const DecodeParams& params, const ByteSource& source, const ByteSink& sink,
                           std::span<std::uint8_t> out) {
    std::vector<std::uint8_t> head;
    std::span<const std::uint8_t> rest;
    // Starts with the fixed header and grows to 9 once the properties size is known, so one loop
    // collects both however the input is split. With pieces of 3 and 100 bytes it takes 3, then 1,
    // then 5, and leaves 94 in `rest` for the decoder.
    std::size_t wanted = 4;
    while (head.size() < wanted) {
        if (rest.empty()) {
            auto piece = source();
            if (!piece) return common::fail(piece.error());
            if (piece->empty()) return common::fail(truncated_text);
            rest = *piece;
        }
        const std::size_t take = std::min(wanted - head.size(), rest.size());
        head.insert(head.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
        rest = rest.subspan(take);
        if (head.size() == 4 && wanted == 4) {
            // The size is little-endian: the bytes 05 00 give 5, the only length accepted, as
            // LZMA1 properties have that size.
            const std::size_t properties = head[2] | (static_cast<std::size_t>(head[3]) << 8);
            if (properties != 5) return common::fail("unsupported LZMA properties size");
            wanted = 4 + properties;
        }
    }

    lzma_filter filters[2]{};
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    // This id marks the end of the filter list that liblzma reads.
    filters[1].id = LZMA_VLI_UNKNOWN;
    // Allocates the options and fills them from the five property bytes after the header. With a
    // null allocator liblzma uses malloc, which is why the guard below releases them with free.
    if (const lzma_ret code = lzma_properties_decode(&filters[0], nullptr, head.data() + 4, 5);
        code != LZMA_OK) {
        return common::fail(lzma_text(code));
    }
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    const std::unique_ptr<void, void (*)(void*)> options_guard(options, std::free);
    // Permits an end marker even where the size is also given.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // With the end-marker bit the size is not binding; without it the size bounds the stream.
    const std::uint64_t size = (params.flags & 0x0002) != 0 ? UINT64_MAX : params.uncompressed_size;
    // liblzma takes the size as two halves: 0x100000005 becomes low 5 and high 1. UINT64_MAX sets
    // all bits in both, which means an unknown size, so the end marker must finish the stream.
    options->ext_size_low = static_cast<std::uint32_t>(size);
    options->ext_size_high = static_cast<std::uint32_t>(size >> 32);

    lzma_stream stream = LZMA_STREAM_INIT;
    if (const lzma_ret code = lzma_raw_decoder(&stream, filters); code != LZMA_OK)
        return common::fail(lzma_text(code));
    const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&stream, lzma_end);
    // `rest` may already hold the start of the compressed data and must go in first, or those
    // bytes would be lost.
    return run_lzma(stream, source, sink, rest, out);
}

// Unlike the other compressed formats, this one does not stop when a frame ends: it reads until
// the source is empty, so a further frame in the input is decoded too and its output follows on.
common::status decode_zstandard(const ByteSource& source, const ByteSink& sink, std::span<std::uint8_t> out) {
    const std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(),
                                                                               ZSTD_freeDStream);
    if (!stream) return common::fail("cannot start the Zstandard decoder");
    ZSTD_initDStream(stream.get());
    // The start value 1 makes an entry without any input count as truncated and not as finished.
    std::size_t last = 1;  // 0 once a frame has ended exactly
    for (;;) {
        auto piece = source();
        if (!piece) return common::fail(piece.error());
        if (piece->empty()) {
            if (last == 0) return {};
            return common::fail(truncated_text);
        }
        ZSTD_inBuffer input{piece->data(), piece->size(), 0};
        // A full output buffer may leave output inside the decoder: drain it before more input.
        bool full = true;
        while (input.pos < input.size || full) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            // The call advances `input.pos` and `output.pos` itself. Its result is an error code,
            // 0 at the end of a frame, or otherwise a hint for the next input size.
            last = ZSTD_decompressStream(stream.get(), &output, &input);
            if (ZSTD_isError(last)) return common::fail(ZSTD_getErrorName(last));
            if (auto taken = give(sink, out, output.pos); !taken) return taken;
            full = output.pos == output.size;
        }
    }
}

}  // namespace

// Must list the same methods as the switch in `decode_entry`; a method added to only one of them
// would make this answer disagree with what can be decoded.
bool is_supported_method(std::uint16_t method) {
    switch (method) {
        case stored:
        case deflate:
        case deflate64:
        case bzip2:
        case lzma:
        case zstandard:
        case xz:
            return true;
        default:
            return false;
    }
}

// `output` is scratch space that the caller owns and must keep alive during the call. Of the
// parameters, only `decode_lzma` looks beyond the method; the others do not compare their output
// with the entry's size.
common::status decode_entry(const DecodeParams& params, const ByteSource& source, const ByteSink& sink,
                            std::span<std::uint8_t> output) {
    switch (params.method) {
        case stored:
            return copy_stored(source, sink);
        case deflate:
            return inflate_deflate(source, sink, output);
        case deflate64:
            // `first` requires `output` to hold at least `inflate64_window_size` bytes; a shorter
            // buffer is undefined behaviour. The decoder gets exactly that many, even from a
            // larger buffer.
            return inflate64(source, sink, output.first(inflate64_window_size));
        case bzip2:
            return decode_bzip2(source, sink, output);
        case lzma:
            return decode_lzma(params, source, sink, output);
        case zstandard:
            return decode_zstandard(source, sink, output);
        case xz:
            return decode_xz(source, sink, output);
        default:
            return common::fail(fmt::format("unsupported compression method {}", params.method));
    }
}

}  // namespace tarnwick::skills::zip
