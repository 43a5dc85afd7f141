#pragma once
/// A small tar writer (GNU headers, 512-byte blocks) that streams straight into a file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarnwick::diagnostics {

/// Header fields of one regular-file entry.
struct TarEntry {
    std::string name;
    std::uint64_t size = 0;
    unsigned mode = 0644;
    std::int64_t mtime = 0;
    /// '0' for a regular file; 0 leaves the type byte zero (also a regular file to readers).
    char type = '0';
};

class TarWriter {
  public:
    /// Creates (or truncates) `path`.
    static common::result<TarWriter> create(const std::filesystem::path& path);
    TarWriter(TarWriter&& other) noexcept;
    TarWriter& operator=(TarWriter&&) = delete;
    ~TarWriter();

    /// An entry whose content is `bytes`.
    common::status append_bytes(const TarEntry& entry, std::string_view bytes);
    /// An entry whose content is read from the open descriptor `fd` (exactly entry.size bytes; a
    /// file that shrank meanwhile is padded with zeros).
    common::status append_from_fd(const TarEntry& entry, int fd);
    /// Writes the two zero blocks and closes the file.
    common::status finish();

  private:
    explicit TarWriter(int fd) : m_fd(fd) {}
    common::status write_header(const TarEntry& entry);
    common::status write_all(std::string_view bytes);
    common::status pad(std::uint64_t size);

    int m_fd = -1;
};

}  // namespace tarnwick::diagnostics
