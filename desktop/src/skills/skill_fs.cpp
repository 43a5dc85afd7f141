/*
 * Wraps the POSIX calls behind the skills module and turns errno into text results. The folder
 * copy ties most of it together: it makes the target with create_folders, lists the source with
 * list_folder, and sends each entry back to itself or to copy_file_content. No state is kept
 * between calls. The first failure of a copy travels up unchanged, and what was already copied
 * stays in place.
 */
#include "skills/skill_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "common/folder_entries.hpp"
#include "skills/unicode_text.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

// Converts to common::status and to a common::result alike, so one helper serves both kinds of
// function.
tl::unexpected<std::string> system_failure(int error) {
    return common::fail(system_text(error));
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    // A negative number means there is nothing to close; copy_file_content sets it so when it
    // closes the target itself.
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same number twice, and the second close could hit a file opened in
    // the meantime.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// A single write may take fewer bytes than offered, so the loop goes on from where it stopped: of
// 65536 bytes with 40000 taken, the next call offers the remaining 25536. Empty input succeeds
// without a call.
common::status write_all(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::string system_text(int error) {
    return std::strerror(error);
}

bool path_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

common::result<bool> probe(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
    // ENOTDIR means that a parent in the path is a plain file, so nothing can lie below it.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return system_failure(errno);
}

common::result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return system_failure(errno);
    std::vector<FolderEntry> entries;
    // A read that fails midway ends the listing with what it has; an entry that cannot be looked
    // at is left out.
    (void)common::for_each_entry(dir, [&](std::string_view name, common::EntryKind kind) {
        if (kind == common::EntryKind::unknown) return;
        const EntryType type = kind == common::EntryKind::folder ? EntryType::folder
                               : kind == common::EntryKind::file ? EntryType::file
                               : kind == common::EntryKind::link ? EntryType::link
                                                                 : EntryType::other;
        entries.push_back(FolderEntry{std::string(name), type});
    });
    ::closedir(dir);
    return entries;
}

common::result<std::string> read_utf8_file(const fs::path& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) return system_failure(errno);
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    // Checked on the whole text, since a character of several bytes may be split between two
    // reads.
    if (!is_valid_utf8(out)) return common::fail("invalid UTF-8 data");
    return out;
}

// Tries the folder itself first and climbs only on ENOENT. For a/b/c with only a present, the
// first mkdir fails, the recursive call makes a/b, and the second mkdir makes c.
common::status create_folders(const fs::path& folder) {
    if (folder.empty()) return {};
    if (::mkdir(folder.c_str(), 0755) == 0) return {};
    // Kept at once, because the stat inside is_folder may overwrite errno.
    const int error = errno;
    if (error == EEXIST) {
        if (is_folder(folder)) return {};
        return system_failure(error);
    }
    if (error != ENOENT) return system_failure(error);
    const fs::path parent = folder.parent_path();
    // Ends the climb: "/" is its own parent and a single relative name has an empty one.
    if (parent.empty() || parent == folder) return system_failure(error);
    if (auto made = create_folders(parent); !made) return made;
    if (::mkdir(folder.c_str(), 0755) == 0) return {};
    // Someone else may have made the folder between the two attempts, which is as good as making
    // it here.
    if (errno == EEXIST && is_folder(folder)) return {};
    return system_failure(errno);
}

// Every check on the source comes before the target is opened, as opening truncates it: a refused
// source leaves an existing target untouched.
common::status copy_file_content(const fs::path& from, const fs::path& to) {
    // Opening without blocking, so that a pipe in the source does not hang the copy.
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (source.fd < 0) return system_failure(errno);
    struct stat info {};
    if (::fstat(source.fd, &info) != 0) return system_failure(errno);
    if (S_ISDIR(info.st_mode)) return system_failure(EISDIR);
    if (!S_ISREG(info.st_mode)) return common::fail("not a regular file");
    const int flags = ::fcntl(source.fd, F_GETFL);
    if (flags >= 0) ::fcntl(source.fd, F_SETFL, flags & ~O_NONBLOCK);

    // The mode given here counts only for a new file and is cut by the umask, so fchmod sets it
    // again once the content is written.
    Descriptor target(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, info.st_mode & 07777));
    if (target.fd < 0) return system_failure(errno);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(source.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        if (n == 0) break;
        if (auto written = write_all(target.fd, std::string_view(buffer, static_cast<std::size_t>(n)));
            !written) {
            return written;
        }
    }
    ::fchmod(target.fd, info.st_mode & 07777);
    // Closed by hand because some file systems report a failed write only at close. The field is
    // cleared first so that the destructor does not close the number again.
    const int fd = target.fd;
    target.fd = -1;
    if (::close(fd) != 0) return system_failure(errno);
    return {};
}

// A link to a folder arrives as a link, so copy_file_content refuses it with EISDIR and the copy
// ends there. `to` exists before `from` is listed: were it inside `from`, it would be copied into
// itself, which is why install_custom_skill compares the two first.
common::status copy_dir_recursive(const fs::path& from, const fs::path& to) {
    if (auto made = create_folders(to); !made) return made;
    auto entries = list_folder(from);
    if (!entries) return common::fail(entries.error());
    for (const FolderEntry& entry : *entries) {
        const fs::path source = from / entry.name;
        const fs::path target = to / entry.name;
        common::status copied = entry.type == EntryType::folder ? copy_dir_recursive(source, target)
                                                                : copy_file_content(source, target);
        if (!copied) return copied;
    }
    return {};
}

}  // namespace tarnwick::skills
