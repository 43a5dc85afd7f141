/*
 * Writes an archive front to back: an entry's local header goes out first, a file's bytes then
 * pass through one reused zlib stream, and the header is patched in place once the CRC and sizes
 * are known. Each entry also leaves a record in memory, from which the closing step builds the
 * central directory. A file entry needs its start, data and end calls in that order, and neither a
 * folder nor the directory can be written while one is open. The running byte offset supplies the
 * header positions, so the descriptor must be seekable and written by nobody else meanwhile.
 */
#include "skills/zip/zip_writer.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::skills::zip {

namespace {

constexpr std::uint64_t zip32_limit = 0xFFFFFFFF;
constexpr std::uint16_t version_needed_deflate = 20;
constexpr std::uint16_t version_needed_stored = 10;
// The high byte 3 marks the entry as made on Unix, so that readers take the upper half of the
// external attributes as a Unix mode.
constexpr std::uint16_t made_by_unix = (3 << 8) | 20;
constexpr std::uint32_t file_mode = 0100644;
constexpr std::uint32_t folder_mode = 040755;
constexpr std::uint16_t flag_name_utf8 = 0x0800;
constexpr std::size_t out_piece = 256 * 1024;

// Zip fields are little-endian; writing byte by byte keeps this independent of the host. The
// signature 0x04034b50 comes out as 50 4b 03 04.
void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

bool plain_ascii(const std::string& name) {
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

// The year has seven bits counted from 1980, hence the limit of 2107, and seconds are kept in
// steps of two. For example, 2024-03-05 13:45:31 gives the date (44 << 9) | (3 << 5) | 5 = 22629
// and the time (13 << 11) | (45 << 5) | 15 = 28079.
DosTime dos_time_of(std::time_t moment) {
    std::tm parts{};
    if (::gmtime_r(&moment, &parts) == nullptr) return {};
    const int year = parts.tm_year + 1900;
    if (year < 1980 || year > 2107) return {};
    DosTime out;
    out.time = static_cast<std::uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
    out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
    return out;
}

// Releases only the compressor, even in the middle of a file; it neither finishes the archive nor
// closes the descriptor.
ZipWriter::~ZipWriter() {
    if (m_stream != nullptr) {
        auto* stream = static_cast<z_stream*>(m_stream);
        deflateEnd(stream);
        delete stream;
    }
}

common::status ZipWriter::write_bytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, bytes + done, size - done);
        if (n < 0) {
            // An interrupted call wrote nothing, so the same range is tried again.
            if (errno == EINTR) continue;
            return common::fail(std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    m_offset += size;
    return {};
}

// For a file the CRC and sizes are still zero here and end_file overwrites them; for a folder the
// zeros are final.
common::status ZipWriter::write_local_header(const Record& record) {
    std::string header;
    put32(header, 0x04034b50);
    put16(header, record.method == 0 ? version_needed_stored : version_needed_deflate);
    put16(header, record.flags);
    put16(header, record.method);
    put16(header, m_time.time);
    put16(header, m_time.date);
    put32(header, record.crc);
    put32(header, record.compressed);
    put32(header, record.uncompressed);
    put16(header, static_cast<std::uint32_t>(record.name.size()));
    put16(header, 0);
    header += record.name;
    return write_bytes(header.data(), header.size());
}

common::status ZipWriter::add_folder(std::string name) {
    if (m_in_file) return common::fail("a file entry is still open");
    if (name.empty() || (name.back() != '/' && name.back() != '\\')) name.push_back('/');
    // Measured after the slash is added: a 65535-byte name without one grows to 65536 and no
    // longer fits the 16-bit length field.
    if (name.size() > 0xFFFF) return common::fail("entry name too long");
    // Must come before the cast to 32 bits below, which would otherwise cut the offset silently.
    if (m_offset > zip32_limit) return common::fail("archive too large for a zip without ZIP64");
    Record record;
    record.name = std::move(name);
    record.flags = plain_ascii(record.name) ? 0 : flag_name_utf8;
    record.offset = static_cast<std::uint32_t>(m_offset);
    record.mode = folder_mode;
    if (auto written = write_local_header(record); !written) return written;
    m_records.push_back(std::move(record));
    return {};
}

common::status ZipWriter::start_file(const std::string& name) {
    if (m_in_file) return common::fail("a file entry is still open");
    if (name.size() > 0xFFFF) return common::fail("entry name too long");
    if (m_offset > zip32_limit) return common::fail("archive too large for a zip without ZIP64");
    Record record;
    record.name = name;
    record.method = 8;
    record.flags = plain_ascii(name) ? 0 : flag_name_utf8;
    record.offset = static_cast<std::uint32_t>(m_offset);
    record.mode = file_mode;
    if (auto written = write_local_header(record); !written) return written;
    // end_file fills in the last record, which stays this one because add_folder and start_file
    // refuse to run while the file is open.
    m_records.push_back(std::move(record));

    if (m_stream == nullptr) {
        auto* stream = new z_stream{};
        // Negative window bits select raw Deflate without the zlib header and trailer, which is
        // the form zip method 8 stores.
        if (deflateInit2(stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            delete stream;
            return common::fail("cannot start the deflate compressor");
        }
        m_stream = stream;
        m_out.resize(out_piece);
    } else if (deflateReset(static_cast<z_stream*>(m_stream)) != Z_OK) {
        return common::fail("cannot reset the deflate compressor");
    }
    // Set only once the compressor is ready, since write_file_data and end_file use the stream
    // with no check of their own.
    m_in_file = true;
    m_file_in = 0;
    m_file_out = 0;
    m_file_crc = crc32(0L, Z_NULL, 0);
    return {};
}

// Runs the compressor until it has taken all the input, writing each filled buffer to the archive.
// With `finish` it goes on until the stream's end marker is out.
common::status ZipWriter::deflate_into(const void* data, std::size_t size, bool finish) {
    auto* stream = static_cast<z_stream*>(m_stream);
    stream->next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream->avail_in = static_cast<uInt>(size);
    for (;;) {
        stream->next_out = m_out.data();
        stream->avail_out = static_cast<uInt>(m_out.size());
        const int code = ::deflate(stream, finish ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR is let through on purpose: it only means no progress was possible, as when
        // the previous round filled the buffer exactly and nothing was left over.
        if (code == Z_STREAM_ERROR) return common::fail("deflate failed");
        const std::size_t produced = m_out.size() - stream->avail_out;
        m_file_out += produced;
        if (m_file_out > zip32_limit) {
            return common::fail("file too large for a zip without ZIP64");
        }
        if (auto written = write_bytes(m_out.data(), produced); !written) return written;
        // A completely filled buffer may hide more pending output, so without `finish` the loop
        // ends only when the input is used up and room remains.
        if (finish ? code == Z_STREAM_END : (stream->avail_in == 0 && stream->avail_out != 0)) return {};
    }
}

common::status ZipWriter::write_file_data(const void* data, std::size_t size) {
    if (!m_in_file) return common::fail("no file entry is open");
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Pieces keep the length within zlib's uInt: 614400 bytes go in as 262144, 262144 and
        // 90112.
        const std::size_t piece = std::min<std::size_t>(size, out_piece);
        m_file_in += piece;
        if (m_file_in > zip32_limit) return common::fail("file too large for a zip without ZIP64");
        m_file_crc = crc32(m_file_crc, bytes, static_cast<uInt>(piece));
        if (auto done = deflate_into(bytes, piece, false); !done) return done;
        bytes += piece;
        size -= piece;
    }
    return {};
}

common::status ZipWriter::end_file() {
    if (!m_in_file) return common::fail("no file entry is open");
    // Needed for an empty file too, which still gets a short Deflate stream and so a compressed
    // size above zero.
    if (auto done = deflate_into(nullptr, 0, true); !done) return done;
    m_in_file = false;
    Record& record = m_records.back();
    record.crc = static_cast<std::uint32_t>(m_file_crc);
    record.compressed = static_cast<std::uint32_t>(m_file_out);
    record.uncompressed = static_cast<std::uint32_t>(m_file_in);
    std::string patch;
    put32(patch, record.crc);
    put32(patch, record.compressed);
    put32(patch, record.uncompressed);
    // The CRC follows the 4-byte signature and five 16-bit fields, 4 + 5 * 2 = 14 bytes in. The 12
    // patched bytes cover it and both sizes, so this must change together with write_local_header.
    const off_t at = static_cast<off_t>(record.offset) + 14;
    // pwrite leaves the file position alone, so the next write_bytes still appends at the end.
    if (::pwrite(m_fd, patch.data(), patch.size(), at) != static_cast<ssize_t>(patch.size())) {
        return common::fail(std::strerror(errno));
    }
    return {};
}

common::status ZipWriter::finish() {
    if (m_in_file) return common::fail("a file entry is still open");
    // The end record counts entries in 16 bits, so 65535 is the most it can hold.
    if (m_records.size() > 0xFFFF) return common::fail("too many entries for a zip without ZIP64");
    if (m_offset > zip32_limit) return common::fail("archive too large for a zip without ZIP64");
    const std::uint64_t directory_offset = m_offset;
    std::string directory;
    for (const Record& record : m_records) {
        put32(directory, 0x02014b50);
        put16(directory, made_by_unix);
        put16(directory, record.method == 0 ? version_needed_stored : version_needed_deflate);
        put16(directory, record.flags);
        put16(directory, record.method);
        put16(directory, m_time.time);
        put16(directory, m_time.date);
        put32(directory, record.crc);
        put32(directory, record.compressed);
        put32(directory, record.uncompressed);
        put16(directory, static_cast<std::uint32_t>(record.name.size()));
        put16(directory, 0);  // extra
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // The mode sits in the upper 16 bits: 0100644 is 0x81A4 and becomes 0x81A40000.
        put32(directory, record.mode << 16);
        put32(directory, record.offset);
        directory += record.name;
    }
    // Bounding the sum also bounds the directory's size and offset, which are both cast to 32 bits
    // below.
    if (directory_offset + directory.size() > zip32_limit)
        return common::fail("archive too large for a zip without ZIP64");
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // Entries on this disk, then entries in total: equal, as the archive is a single volume.
    put16(end, static_cast<std::uint32_t>(m_records.size()));
    put16(end, static_cast<std::uint32_t>(m_records.size()));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    put32(end, static_cast<std::uint32_t>(directory_offset));
    put16(end, 0);
    directory += end;
    return write_bytes(directory.data(), directory.size());
}

}  // namespace tarnwick::skills::zip
