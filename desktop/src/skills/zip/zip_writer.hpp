#pragma once
/// Writing zip archives: folder entries stored, file entries raw Deflate at the default level,
/// one modification time for all entries, Unix modes in the central directory. No ZIP64: an entry
/// or offset that would need it fails.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace tarnwick::skills::zip {

/// The MS-DOS time and date fields of a moment (UTC); outside 1980 to 2107, 1980-01-01 00:00:00.
struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1;
};
DosTime dos_time_of(std::time_t moment);

class ZipWriter {
  public:
    /// Writes from the start of the open, empty file `fd`, which stays the caller's.
    ZipWriter(int fd, DosTime time) : m_fd(fd), m_time(time) {}
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    /// Adds a folder entry; a "/" is appended to a name that ends in neither "/" nor "\".
    common::status add_folder(std::string name);

    /// Starts a file entry: its local header is written with the CRC and sizes still open.
    common::status start_file(const std::string& name);
    /// Compresses one piece of the started file's bytes into the archive.
    common::status write_file_data(const void* data, std::size_t size);
    /// Ends the started file: flushes the compressor and patches the CRC and sizes into its header.
    common::status end_file();

    /// Writes the central directory and the end record.
    common::status finish();

  private:
    struct Record {
        std::string name;
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t uncompressed = 0;
        std::uint32_t offset = 0;
        std::uint32_t mode = 0;
    };

    common::status write_bytes(const void* data, std::size_t size);
    common::status write_local_header(const Record& record);
    common::status deflate_into(const void* data, std::size_t size, bool finish);

    int m_fd;
    DosTime m_time;
    std::uint64_t m_offset = 0;
    std::vector<Record> m_records;

    bool m_in_file = false;
    void* m_stream = nullptr;  // the z_stream of the started file
    std::uint64_t m_file_in = 0;
    std::uint64_t m_file_out = 0;
    unsigned long m_file_crc = 0;
    std::vector<unsigned char> m_out;
};

}  // namespace tarnwick::skills::zip
