/*
 * Finds the central directory of a zip file, loads its records, and later opens and decodes single
 * entries. Opening works from the end of the file: the end record, or its ZIP64 counterpart, gives
 * the count, size and offset of the directory. An entry has to be opened before it is read, since
 * that step checks its method and name and finds where its data starts. Reading streams the data
 * through the decoder and a running CRC into the caller's sink. File access uses explicit offsets,
 * so the descriptor's own position plays no part.
 */
#include "skills/zip/zip_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "skills/unicode_text.hpp"
#include "skills/zip/code_page_437.hpp"
#include "skills/zip/entry_decoders.hpp"

namespace tarnwick::skills::zip {

namespace {

constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
// The most compressed data fetched in one call, and the size of the reader's input buffer.
constexpr std::size_t read_piece = 256 * 1024;

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;

constexpr std::uint16_t flag_encrypted = 0x0001;
constexpr std::uint16_t flag_utf8 = 0x0800;
constexpr std::uint16_t method_aes = 99;

tl::unexpected<std::string> invalid(std::string_view what) {
    return common::fail(fmt::format("invalid Zip archive: {}", what));
}
tl::unexpected<std::string> unsupported(std::string_view what) {
    return common::fail(fmt::format("unsupported Zip archive: {}", what));
}

// These helpers assemble little-endian numbers byte by byte, so `p` needs no alignment and the
// host's byte order does not matter. The bytes 50 4B 05 06 read as 0x06054b50. The caller makes
// sure enough bytes follow `p`.
std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) {
    return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// Exactly `size` bytes at `offset`; a short read is a damaged archive.
common::result<std::vector<std::uint8_t>> read_at(int fd, std::uint64_t offset, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::size_t done = 0;
    // `pread` may return fewer bytes than asked for, so the loop continues behind those already
    // read. A size of 0 gives an empty vector without touching the file.
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return common::fail(std::strerror(errno));
        }
        if (n == 0) return invalid("unexpected end of file");
        done += static_cast<std::size_t>(n);
    }
    return out;
}

// Applies the ZIP64 extended-information field to the values stored as all ones.
common::status apply_zip64_extra(CentralEntry& entry, const std::uint8_t* extra, std::size_t length,
                                 bool need_uncompressed, bool need_compressed, bool need_offset) {
    // Without a value stored as all ones the extra field is not looked at, so a missing or damaged
    // one does no harm.
    if (!need_uncompressed && !need_compressed && !need_offset) return {};
    std::size_t pos = 0;
    // The extra data is a chain of blocks, each with a 2-byte id, a 2-byte size and its content. A
    // block reaching past the end stops the search, which then ends in the missing-field error.
    while (pos + 4 <= length) {
        const std::uint16_t id = u16(extra + pos);
        const std::uint16_t size = u16(extra + pos + 2);
        if (pos + 4 + size > length) break;
        if (id == 0x0001) {
            const std::uint8_t* field = extra + pos + 4;
            std::size_t at = 0;
            // The field holds 8-byte values just for what the header left out, packed in the order
            // of the three calls below. If only the offset is needed, it is the first value, at
            // byte 0; reading the sizes first would take the wrong one.
            const auto take = [&](std::uint64_t& value) {
                if (at + 8 > size) return false;
                value = u64(field + at);
                at += 8;
                return true;
            };
            if (need_uncompressed && !take(entry.uncompressed_size)) return invalid("damaged ZIP64 field");
            if (need_compressed && !take(entry.compressed_size)) return invalid("damaged ZIP64 field");
            if (need_offset && !take(entry.local_header_offset)) return invalid("damaged ZIP64 field");
            return {};
        }
        pos += 4 + size;
    }
    return invalid("missing ZIP64 field");
}

}  // namespace

common::result<ZipReader> ZipReader::open(int fd, std::uint64_t max_entries) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return common::fail(std::strerror(errno));
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    // An end record without a comment is the smallest possible archive. The check also keeps the
    // tail arithmetic below from wrapping.
    if (file_size < end_record_size) return invalid("no end of central directory record");

    // The end record lies within the last 22 + 65535 bytes (its comment may be that long).
    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, end_record_size + 0xFFFF));
    const std::uint64_t tail_start = file_size - tail_size;
    auto tail = read_at(fd, tail_start, tail_size);
    if (!tail) return common::fail(tail.error());
    std::optional<std::size_t> found;
    // Searches backwards, so the record nearest the end wins. The signature may also occur by
    // chance in data or in a comment, so the stated comment must fit into the bytes that follow.
    // The start value is one too high because `pos--` lowers it before use: a tail of 22 bytes is
    // tested at position 0.
    for (std::size_t pos = tail_size - end_record_size + 1; pos-- > 0;) {
        const std::uint8_t* p = tail->data() + pos;
        if (u32(p) == end_signature && pos + end_record_size + u16(p + 20) <= tail_size) {
            found = pos;
            break;
        }
    }
    if (!found) return invalid("no end of central directory record");
    const std::uint8_t* end = tail->data() + *found;
    const std::uint64_t end_offset = tail_start + *found;

    std::uint64_t count = u16(end + 10);
    std::uint64_t directory_size = u32(end + 12);
    std::uint64_t directory_offset = u32(end + 16);
    // Both disk numbers must be 0, and the entry count of this disk must equal the total.
    if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != u16(end + 10)) {
        return unsupported("archives spanning several disks");
    }
    std::uint64_t records_start = end_offset;  // where the central directory must end

    // A ZIP64 locator sits directly before the end record, if there is one. Its signature decides,
    // and the values of the ZIP64 record then replace all three taken from the end record.
    if (end_offset >= zip64_locator_size) {
        auto locator = read_at(fd, end_offset - zip64_locator_size, zip64_locator_size);
        if (!locator) return common::fail(locator.error());
        if (u32(locator->data()) == zip64_locator_signature) {
            const std::uint64_t record_offset = u64(locator->data() + 8);
            if (record_offset > end_offset - zip64_locator_size) return invalid("damaged ZIP64 locator");
            auto record = read_at(fd, record_offset, zip64_end_record_size);
            if (!record) return common::fail(record.error());
            const std::uint8_t* r = record->data();
            if (u32(r) != zip64_end_signature)
                return invalid("damaged ZIP64 end of central directory record");
            if (u32(r + 16) != 0 || u32(r + 20) != 0) return unsupported("archives spanning several disks");
            count = u64(r + 32);
            directory_size = u64(r + 40);
            directory_offset = u64(r + 48);
            // The directory then ends at the ZIP64 record, which comes before the locator and the
            // end record.
            records_start = record_offset;
        }
    }

    // Checked before memory is reserved for the entries.
    if (count > max_entries) return common::fail(fmt::format("条目数超过限制（最多 {} 个）", max_entries));
    // Keeps the subtraction below from wrapping and bounds the directory, which is read into
    // memory whole, by the size of the file.
    if (directory_size > records_start) return invalid("damaged central directory");
    // Data put in front of the archive (a self-extracting stub) shifts every stored offset alike.
    const std::uint64_t directory_start = records_start - directory_size;
    if (directory_offset > directory_start) return invalid("damaged central directory");
    // With 1000 bytes in front, a directory of 300 bytes ending at 6300 starts at 6000; if the
    // stored offset is 5000, the shift is 1000. An archive with nothing in front gets 0.
    const std::uint64_t shift = directory_start - directory_offset;
    // Each record takes at least 46 bytes, so 10 entries need 460. A count the directory cannot
    // hold is refused before anything is reserved for it.
    if (count * central_header_size > directory_size) return invalid("damaged central directory");

    auto directory = read_at(fd, directory_start, static_cast<std::size_t>(directory_size));
    if (!directory) return common::fail(directory.error());

    ZipReader reader(fd, file_size);
    reader.m_entries.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The fixed part must lie within the directory before its fields are read. The full record
        // is checked again below, once the three variable lengths are known.
        if (pos + central_header_size > directory->size()) return invalid("damaged central directory");
        const std::uint8_t* p = directory->data() + pos;
        if (u32(p) != central_signature) return invalid("damaged central directory");
        CentralEntry entry;
        entry.version_made_by = u16(p + 4);
        entry.flags = u16(p + 8);
        entry.method = u16(p + 10);
        entry.dos_time = u16(p + 12);
        entry.dos_date = u16(p + 14);
        entry.crc32 = u32(p + 16);
        entry.compressed_size = u32(p + 20);
        entry.uncompressed_size = u32(p + 24);
        const std::size_t name_length = u16(p + 28);
        const std::size_t extra_length = u16(p + 30);
        const std::size_t comment_length = u16(p + 32);
        entry.external_attributes = u32(p + 38);
        entry.local_header_offset = u32(p + 42);
        const std::size_t record = central_header_size + name_length + extra_length + comment_length;
        if (pos + record > directory->size()) return invalid("damaged central directory");
        entry.raw_name.assign(reinterpret_cast<const char*>(p + central_header_size), name_length);
        // The comparisons use the 32-bit values just read, where all ones means that the real
        // value is in the extra field.
        if (auto applied =
                apply_zip64_extra(entry, p + central_header_size + name_length, extra_length,
                                  entry.uncompressed_size == 0xFFFFFFFF, entry.compressed_size == 0xFFFFFFFF,
                                  entry.local_header_offset == 0xFFFFFFFF);
            !applied) {
            return common::fail(applied.error());
        }
        // Comes after the ZIP64 step, which may have replaced the offset. From here on it counts
        // from the start of the file.
        entry.local_header_offset += shift;
        reader.m_entries.push_back(std::move(entry));
        pos += record;
    }
    return reader;
}

// `index` must be below the number of entries; it is not checked here.
common::result<OpenedEntry> ZipReader::open_entry(std::size_t index) const {
    const CentralEntry& entry = m_entries[index];
    if ((entry.flags & flag_encrypted) != 0 || entry.method == method_aes)
        return unsupported("encrypted entry");
    if (!is_supported_method(entry.method))
        return unsupported(fmt::format("compression method {}", entry.method));
    // A NUL would end the path early in system calls, so the file created would differ from the
    // name that was checked.
    if (entry.raw_name.find('\0') != std::string::npos) return invalid("entry name holds a NUL character");

    OpenedEntry opened;
    opened.index = index;
    // The flag tells how the name is encoded. Without it the bytes are read as code page 437, so
    // `opened.name` is UTF-8 in both cases.
    if ((entry.flags & flag_utf8) != 0) {
        if (!is_valid_utf8(entry.raw_name)) return invalid("entry name is not valid UTF-8");
        opened.name = entry.raw_name;
    } else {
        opened.name = code_page_437_to_utf8(entry.raw_name);
    }
    opened.is_folder = !opened.name.empty() && opened.name.back() == '/';

    // Written as a subtraction after the first comparison, so a huge offset cannot overflow a sum.
    // The data range is checked the same way below.
    if (entry.local_header_offset > m_file_size ||
        m_file_size - entry.local_header_offset < local_header_size) {
        return invalid("damaged local header");
    }
    auto header = read_at(m_fd, entry.local_header_offset, local_header_size);
    if (!header) return common::fail(header.error());
    if (u32(header->data()) != local_signature) return invalid("damaged local header");
    // The local header has its own name and extra lengths, which may differ from those in the
    // central directory, so the start of the data can be computed only from here. Lengths of 8 and
    // 20 put it 30 + 8 + 20 = 58 bytes after the header's start.
    opened.data_offset =
        entry.local_header_offset + local_header_size + u16(header->data() + 26) + u16(header->data() + 28);
    if (opened.data_offset > m_file_size || m_file_size - opened.data_offset < entry.compressed_size) {
        return invalid("entry data lies beyond the end of the file");
    }
    return opened;
}

// `opened` must come from `open_entry` of this reader, since its index and data offset are used
// without another check.
common::status ZipReader::read_entry(const OpenedEntry& opened, const ByteSink& sink) const {
    const CentralEntry& entry = m_entries[opened.index];
    // Both buffers are allocated on first use and kept for later entries, without being cleared.
    // They are shared by all reads of this reader, so two reads may not run at the same time.
    if (!m_input) m_input = std::make_unique_for_overwrite<std::uint8_t[]>(read_piece);
    if (!m_output) m_output = std::make_unique_for_overwrite<std::uint8_t[]>(decode_output_size);
    const std::span<std::uint8_t> buffer(m_input.get(), read_piece);
    std::uint64_t offset = opened.data_offset;
    std::uint64_t left = entry.compressed_size;
    // Gives the decoder the next piece of this entry, limited by `left` so that it does not run
    // into the following one. An empty piece marks the end. Every call reuses the buffer, so a
    // piece is valid only until the next call.
    const ByteSource source = [&]() -> common::result<std::span<const std::uint8_t>> {
        if (left == 0) return std::span<const std::uint8_t>();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        for (;;) {
            const ssize_t n = ::pread(m_fd, buffer.data(), want, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                return common::fail(std::strerror(errno));
            }
            // The data range was checked on opening, so this means the file has become shorter
            // since.
            if (n == 0) return common::fail("unexpected end of file");
            offset += static_cast<std::uint64_t>(n);
            left -= static_cast<std::uint64_t>(n);
            return std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n));
        }
    };
    // This call returns the starting value, 0, which is also the checksum of an entry without
    // data.
    uLong crc = crc32(0L, Z_NULL, 0);
    const ByteSink checked = [&](std::span<const std::uint8_t> piece) -> common::status {
        crc = crc32(crc, piece.data(), static_cast<uInt>(piece.size()));
        return sink(piece);
    };
    const DecodeParams params{entry.method, entry.flags, entry.compressed_size, entry.uncompressed_size};
    if (auto decoded = decode_entry(params, source, checked, {m_output.get(), decode_output_size});
        !decoded) {
        return decoded;
    }
    // The checksum is known only after the last piece, when the sink already has all the data.
    // After a failure the caller must therefore throw away what it received, as the extraction
    // does by removing its folder.
    if (static_cast<std::uint32_t>(crc) != entry.crc32) return common::fail("Invalid checksum");
    return {};
}

}  // namespace tarnwick::skills::zip
