/*
 * Streams a tar archive to one file descriptor without holding it in memory. An entry goes out as
 * header, content and zero padding to the next 512-byte boundary, with a pseudo-entry ahead of it
 * when the name is too long. The size is in the header before the content follows, so nothing is
 * written back later. Entries come first and finish last; after an error, part of an entry may
 * already be in the file.
 */
#include "diagnostics/tar_writer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tarnwick::diagnostics {

namespace {

constexpr size_t block = 512;

std::string tar_os_error(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

// Zero-padded octal in `width - 1` digits followed by a NUL.
void put_octal(char* field, size_t width, std::uint64_t value) {
    // Mode 0644 in a field of 8 gives "0000644" and a NUL.
    const std::string text = fmt::format("{:0{}o}", value, width - 1);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
    field[width - 1] = '\0';
}

std::array<char, block> header_block(std::string_view name, const TarEntry& entry, char type) {
    std::array<char, block> h{};
    // A name of exactly 100 bytes fills the field without a NUL; a longer one is cut here and
    // given in full by the entry write_header puts in front.
    std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
    put_octal(h.data() + 100, 8, entry.mode);
    put_octal(h.data() + 108, 8, 0);
    put_octal(h.data() + 116, 8, 0);
    put_octal(h.data() + 124, 12, entry.size);
    put_octal(h.data() + 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(entry.mtime, 0)));
    h[156] = type;
    std::memcpy(h.data() + 257, "ustar  ", 8);  // GNU magic and version
    // The checksum is summed with its own field read as eight spaces, so these and the other
    // fields must be in place before the loop.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    const std::string check = fmt::format("{:06o}", sum);
    std::memcpy(h.data() + 148, check.data(), 6);
    h[154] = '\0';
    h[155] = ' ';
    return h;
}

}  // namespace

common::result<TarWriter> TarWriter::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return common::fail(tar_os_error(errno));
    return TarWriter(fd);
}

// Leaving -1 behind keeps the moved-from writer's destructor from closing the descriptor.
TarWriter::TarWriter(TarWriter&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

TarWriter::~TarWriter() {
    if (m_fd >= 0) ::close(m_fd);
}

common::status TarWriter::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take fewer bytes than offered, so the loop goes on with the remainder; an
        // interrupted call is repeated.
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return common::fail(tar_os_error(errno));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

common::status TarWriter::pad(std::uint64_t size) {
    static const std::array<char, block> zeros{};
    // For 1300 bytes the rest is 276 and 236 zeros follow; a multiple of 512, 0 included, needs
    // none.
    const size_t rest = static_cast<size_t>(size % block);
    if (rest == 0) return {};
    return write_all(std::string_view(zeros.data(), block - rest));
}

common::status TarWriter::write_header(const TarEntry& entry) {
    if (entry.name.size() > 100) {
        // GNU long name: a pseudo-entry whose content is the full name.
        TarEntry link{"././@LongLink", entry.name.size() + 1, 0644, 0, 'L'};
        const auto h = header_block(link.name, link, 'L');
        if (auto s = write_all(std::string_view(h.data(), h.size())); !s) return s;
        // The name goes out with its NUL, as counted in the size: 150 characters give size 151 and
        // 361 bytes of padding.
        if (auto s = write_all(std::string_view(entry.name.c_str(), entry.name.size() + 1)); !s) return s;
        if (auto s = pad(link.size); !s) return s;
    }
    const auto h = header_block(entry.name, entry, entry.type);
    return write_all(std::string_view(h.data(), h.size()));
}

common::status TarWriter::append_bytes(const TarEntry& entry, std::string_view bytes) {
    // The caller's entry.size is ignored in favour of the real length.
    TarEntry sized = entry;
    sized.size = bytes.size();
    if (auto s = write_header(sized); !s) return s;
    if (auto s = write_all(bytes); !s) return s;
    return pad(sized.size);
}

common::status TarWriter::append_from_fd(const TarEntry& entry, int fd) {
    if (auto s = write_header(entry); !s) return s;
    std::array<char, 65536> buffer{};
    // Counting down from the announced size also stops a file that grew from overrunning its
    // entry.
    std::uint64_t left = entry.size;
    while (left > 0) {
        const ssize_t n =
            ::read(fd, buffer.data(), static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return common::fail(tar_os_error(errno));
        if (n == 0) break;
        if (auto s = write_all(std::string_view(buffer.data(), static_cast<size_t>(n))); !s) return s;
        left -= static_cast<std::uint64_t>(n);
    }
    // The entry's size is already written: a file that shrank is filled up with zeros.
    buffer.fill(0);
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (auto s = write_all(std::string_view(buffer.data(), n)); !s) return s;
        left -= n;
    }
    return pad(entry.size);
}

common::status TarWriter::finish() {
    static const std::array<char, 2 * block> end{};
    if (auto s = write_all(std::string_view(end.data(), end.size())); !s) return s;
    // The descriptor is given up before close, so the destructor cannot close it again even when
    // close reports an error.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) return common::fail(tar_os_error(errno));
    return {};
}

}  // namespace tarnwick::diagnostics
