#pragma once
/// The front end's files, compressed and embedded in the program.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace framework {

/// One embedded file: its path with a leading "/", its Brotli stream, and for script modules
/// the script-source entry "'sha256-<base64>'" of its plain content (empty otherwise).
struct EmbeddedAsset {
    std::string_view path;
    std::string_view brotli_data;
    std::string_view script_hash;
};

/// A found and decompressed asset.
struct AssetResponse {
    std::string content_type;
    std::string body;
};

/// The asset table: entries sorted by path (bytewise), never changed at run time.
class AssetTable {
  public:
    explicit AssetTable(std::span<const EmbeddedAsset> entries) : m_entries(entries) {}

    /// The entry stored under exactly `path`, or null.
    const EmbeddedAsset* find(std::string_view path) const;
    /// Looks up the path of a request target (query and fragment ignored) and decompresses it.
    std::optional<AssetResponse> serve(std::string_view request_path) const;
    std::span<const EmbeddedAsset> entries() const { return m_entries; }

  private:
    std::span<const EmbeddedAsset> m_entries;
};

/// The content type given by a file name's extension.
std::string_view content_type_for(std::string_view path);

/// Decompresses one Brotli stream; nullopt when it is damaged.
std::optional<std::string> brotli_decompress(std::string_view data);

}  // namespace framework
