/*
 * Finds embedded files by request path and answers them unpacked, with a content type. `serve`
 * ties the rest together: it cuts the request target down to its path, has `find` search the
 * table, decompresses the entry's data and takes the type from the same path. The table is a view
 * of entries held elsewhere, which must outlive it. Nothing is cached, so each `serve` of a found
 * path decompresses again.
 */
#include "framework/asset_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace framework {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    // A binary search: an entry out of bytewise order could be missed although it is there. It
    // yields the first entry not less than `path`, hence the equality test after it.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), path,
                               [](const EmbeddedAsset& entry, std::string_view p) { return entry.path < p; });
    if (it == m_entries.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<AssetResponse> AssetTable::serve(std::string_view request_path) const {
    // With neither character `end` is npos and the whole target is kept; "/a.js?v=1#x" becomes
    // "/a.js".
    const auto end = request_path.find_first_of("?#");
    const std::string_view path = request_path.substr(0, end);
    const EmbeddedAsset* entry = find(path);
    if (entry == nullptr) return std::nullopt;
    auto body = brotli_decompress(entry->brotli_data);
    if (!body) return std::nullopt;
    return AssetResponse{std::string(content_type_for(path)), std::move(*body)};
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"ttf", "font/ttf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"json", "application/json"},
        {"wasm", "application/wasm"},
    }};
    const auto slash = path.rfind('/');
    // Only the last segment is searched for a dot: "/v1.js/readme" has no extension and gets the
    // default type.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = name.substr(dot + 1);
        for (const auto& [ext, type] : types) {
            if (ext == extension) return type;
        }
    }
    return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::string_view data) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    std::array<char, 64 * 1024> buffer{};
    size_t available_in = data.size();
    const auto* next_in = reinterpret_cast<const uint8_t*>(data.data());
    BrotliDecoderResult status = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each round offers the whole buffer again and appends what was filled. A demand for more
    // input also ends the loop: all input was given at the start, so the stream is cut short and
    // counts as a failure.
    while (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        size_t available_out = buffer.size();
        auto* next_out = reinterpret_cast<uint8_t*>(buffer.data());
        status =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(buffer.data(), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (status != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace framework
