#include "common/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace common {

namespace {

std::string system_error_text(int error) {
    return std::strerror(error);
}

constexpr std::string_view temporary_marker = ".tmp-";
constexpr std::size_t temporary_suffix_length = 6;  // what mkstemp fills in

std::string temporary_template(const std::filesystem::path& target) {
    return "." + target.filename().string() + std::string(temporary_marker) +
           std::string(temporary_suffix_length, 'X');
}

bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_atomic_write_temporary(std::string_view name) {
    const std::size_t least = 1 + 1 + temporary_marker.size() + temporary_suffix_length;
    if (name.size() < least || name.front() != '.') return false;
    const std::string_view suffix = name.substr(name.size() - temporary_suffix_length);
    for (char c : suffix)
        if (!is_letter_or_digit(c)) return false;
    return name.substr(name.size() - temporary_suffix_length - temporary_marker.size(),
                       temporary_marker.size()) == temporary_marker;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds min_age) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const int dir_fd = ::dirfd(dir);
    const std::time_t now = std::time(nullptr);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_atomic_write_temporary(entry->d_name)) continue;
        struct stat info {};
        // The entry itself, never what a link points to.
        if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        // A younger file may belong to a write that is still going on.
        if (now - info.st_mtime <= min_age.count()) continue;
        if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

status atomic_write(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Unique per writer, so two processes saving at once never share a temporary file.
    std::string temp = (folder / temporary_template(path)).string();
    const int fd = ::mkstemp(temp.data());  // created 0600
    if (fd < 0) return fail(system_error_text(errno));

    const auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(system_error_text(error));
    };
    if (::fchmod(fd, mode) != 0) return abandon(errno);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(system_error_text(error));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(system_error_text(error));
    }
    // Make the rename itself durable; a failure here does not undo the write.
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

result<std::string> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(system_error_text(errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(system_error_text(error));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace common
