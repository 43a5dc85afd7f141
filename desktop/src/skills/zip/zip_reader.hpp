#pragma once
/// Reading zip archives through their central directory: entries by index, each streamed through
/// its decoder with its CRC-32 checked. ZIP64 records are understood; no password is ever used.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "skills/zip/byte_stream.hpp"

namespace tarnwick::skills::zip {

/// One entry of the central directory as stored (sizes and offset already taken from ZIP64 fields).
struct CentralEntry {
    std::string raw_name;
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t external_attributes = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
};

/// An entry that passed its checks and can be read.
struct OpenedEntry {
    std::size_t index = 0;
    std::string name;        ///< UTF-8: decoded as UTF-8 with bit 11, else as code page 437
    bool is_folder = false;  ///< a non-empty name ending in "/"
    std::uint64_t data_offset = 0;
};

/// Reads one entry at a time: the reader keeps one input and one output buffer for all of them.
class ZipReader {
  public:
    /// Reads the end record (with its ZIP64 locator and record) and the central directory of the
    /// archive open at `fd`, which stays the caller's. More than `max_entries` entries are refused.
    static common::result<ZipReader> open(int fd, std::uint64_t max_entries);

    std::size_t size() const { return m_entries.size(); }
    const CentralEntry& entry(std::size_t index) const { return m_entries[index]; }

    /// Checks entry `index` before its data is read: no encryption, a method the reader decodes,
    /// a name that decodes and holds no U+0000, and a sound local header (whose own name and extra
    /// lengths place the data).
    common::result<OpenedEntry> open_entry(std::size_t index) const;

    /// Streams the entry's decompressed data into `sink` in bounded pieces, then compares the
    /// CRC-32 of what came out with the stored one ("Invalid checksum" when they differ).
    common::status read_entry(const OpenedEntry& entry, const ByteSink& sink) const;

  private:
    ZipReader(int fd, std::uint64_t file_size) : m_fd(fd), m_file_size(file_size) {}

    int m_fd = -1;
    std::uint64_t m_file_size = 0;
    std::vector<CentralEntry> m_entries;
    // Made on the first read and kept: thousands of small entries would otherwise each pay for
    // two fresh, cleared buffers.
    mutable std::unique_ptr<std::uint8_t[]> m_input;
    mutable std::unique_ptr<std::uint8_t[]> m_output;
};

}  // namespace tarnwick::skills::zip
