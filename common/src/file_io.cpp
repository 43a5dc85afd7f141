#include "common/file_io.hpp"

#include "common/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

namespace common {

namespace {

std::string system_error_text(int error) {
    return std::strerror(error);
}

// A marker no other program puts in its names, so that even a look-alike is rare; what a sweep
// removes is still only what was recorded when it was made.
constexpr std::string_view temporary_marker = ".tarnwick-tmp-";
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

bool is_atomic_write_temporary_of(std::string_view name, std::string_view target_name) {
    const std::size_t prefix = 1 + target_name.size();
    return name.size() == prefix + temporary_marker.size() + temporary_suffix_length && name.front() == '.' &&
           name.substr(1, target_name.size()) == target_name && is_atomic_write_temporary(name);
}

namespace {

enum class Verdict { removed, kept, not_ours };

FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The folder opened one name at a time from the root, following no link on the way: a folder
// swapped for a link (or one of its parents) is not opened. Answers -1 then, or on any failure.
UniqueFd open_folder_following_no_link(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return UniqueFd();
    UniqueFd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& part : folder.relative_path()) {
        if (!at) return at;
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") return UniqueFd();
        at = UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return at;
}

// Removes the temporary `name` in the folder `dir_fd` when it is certainly an abandoned one of
// ours: a regular file of this user (never what a link points to) that no writer holds locked,
// last changed before `unchanged_before`, and with `made_as` the very file of that identity.
Verdict remove_if_abandoned(int dir_fd, const char* name, std::time_t unchanged_before,
                            std::optional<FileIdentity> made_as = std::nullopt) {
    struct stat named {};
    if (::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return Verdict::not_ours;
    if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) return Verdict::not_ours;
    if (made_as && identity_of(named) != *made_as) return Verdict::not_ours;
    if (named.st_mtime >= unchanged_before) return Verdict::kept;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Verdict::kept;
    bool removed = false;
    struct stat opened {};
    // The lock tells a write that is still going on from one that was cut short: its writer
    // holds it from the temporary's creation until the rename, and the system drops it when the
    // writer dies. Where locks are not supported nothing is removed.
    if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat again {};
        if (::fstatat(dir_fd, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == named.st_dev &&
            again.st_ino == named.st_ino)
            removed = ::unlinkat(dir_fd, name, 0) == 0;
    }
    ::close(fd);
    return removed ? Verdict::removed : Verdict::kept;
}

}  // namespace

TemporarySweep remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds min_age) {
    TemporarySweep sweep;
    // The program's own folder, which its user may well have made a link to one elsewhere.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return sweep;
    const int dir_fd = ::dirfd(dir);
    // A younger file may belong to a write that is still going on in a program that does not lock.
    const std::time_t unchanged_before = std::time(nullptr) - min_age.count();
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_atomic_write_temporary(entry->d_name)) continue;
        switch (remove_if_abandoned(dir_fd, entry->d_name, unchanged_before)) {
            case Verdict::removed:
                ++sweep.removed;
                break;
            case Verdict::kept:
                ++sweep.left;
                break;
            case Verdict::not_ours:
                break;
        }
    }
    ::closedir(dir);
    return sweep;
}

TemporaryFate remove_recorded_temporary(const MadeTemporary& made, std::chrono::seconds min_age) {
    const UniqueFd folder = open_folder_following_no_link(made.folder);
    if (!folder) return TemporaryFate::gone;
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0 || identity_of(info) != made.folder_identity)
        return TemporaryFate::gone;
    if (!is_atomic_write_temporary(made.name) || made.name.find('/') != std::string::npos)
        return TemporaryFate::gone;
    const std::time_t unchanged_before = std::time(nullptr) - min_age.count();
    switch (remove_if_abandoned(folder.get(), made.name.c_str(), unchanged_before, made.identity)) {
        case Verdict::removed:
            return TemporaryFate::removed;
        case Verdict::kept:
            return TemporaryFate::left;
        case Verdict::not_ours:
            break;
    }
    return TemporaryFate::gone;
}

namespace {

// A new temporary beside the target, locked by this writer. A sweep that found it between its
// creation and the lock may have removed it: then another name is drawn.
int create_locked_temporary(const std::filesystem::path& folder, const std::filesystem::path& target,
                            std::string& temp) {
    int error = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = (folder / temporary_template(target)).string();
        const int fd = ::mkstemp(temp.data());  // created 0600
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            if (error == EWOULDBLOCK) {
                // A sweep holds it and is about to remove it.
                ::close(fd);
                continue;
            }
            // No locks here: sweeps never remove an unlocked file, so go on without one.
            return fd;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
        error = EEXIST;
        ::close(fd);
    }
    errno = error;
    return -1;
}

// Where the temporary `temp` (open as `fd`) lies, told by identities: the folder as a path free
// of links and its device and inode, the file's name and its device and inode.
std::optional<MadeTemporary> made_temporary(const std::filesystem::path& folder, const std::string& temp,
                                            int fd) {
    std::error_code error;
    MadeTemporary made;
    made.folder = std::filesystem::canonical(folder, error);
    if (error) return std::nullopt;
    made.name = std::filesystem::path(temp).filename().string();
    const UniqueFd folder_fd = open_folder_following_no_link(made.folder);
    struct stat folder_info {};
    struct stat named {};
    struct stat opened {};
    if (!folder_fd || ::fstat(folder_fd.get(), &folder_info) != 0 ||
        ::fstatat(folder_fd.get(), made.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(fd, &opened) != 0 || identity_of(named) != identity_of(opened))
        return std::nullopt;
    made.folder_identity = identity_of(folder_info);
    made.identity = identity_of(opened);
    return made;
}

}  // namespace

status atomic_write(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                    const TemporaryMade& on_made) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Unique per writer, so two processes saving at once never share a temporary file.
    std::string temp;
    const int fd = create_locked_temporary(folder, path, temp);
    if (fd < 0) return fail(system_error_text(errno));

    const auto abandon = [&](int error) {
        ::unlink(temp.c_str());
        ::close(fd);
        return fail(system_error_text(error));
    };
    // Told before the first byte, so that whatever a cut-short write leaves is known as ours.
    if (on_made) {
        if (auto made = made_temporary(folder, temp, fd)) on_made(*made);
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        written += static_cast<size_t>(n);
    }
    // The final mode only once the content is whole, so that a cut-short temporary stays
    // readable by its owner (a sweep opens it to test its lock).
    if (::fchmod(fd, mode) != 0) return abandon(errno);
    if (::fsync(fd) != 0) return abandon(errno);
    // Renamed while still open and locked: until then a sweep must see a write under way.
    if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);
    // The content is on disk already (fsync above); closing releases the lock.
    ::close(fd);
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
