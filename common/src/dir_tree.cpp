#include "common/dir_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace common {

namespace {

tl::unexpected<std::string> system_failure(int error) {
    return fail(std::strerror(error));
}

// Empties the folder open as `dir_fd` (the descriptor is consumed).
status empty_folder(int dir_fd) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(dir_fd);
        return system_failure(error);
    }
    // Names first, removal after: changing a folder while reading it may skip entries.
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0) {
        const int error = errno;
        ::closedir(dir);
        return system_failure(error);
    }
    const int fd = ::dirfd(dir);
    for (const std::string& name : names) {
        // Anything that is not a folder (a link included) goes with a plain unlink.
        if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
        if (errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) {
            const int error = errno;
            ::closedir(dir);
            return system_failure(error);
        }
        const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            const int error = errno;
            // Swapped for a link or a file since the unlink: remove that instead.
            if ((error == ELOOP || error == ENOTDIR) && ::unlinkat(fd, name.c_str(), 0) == 0) continue;
            ::closedir(dir);
            return system_failure(error);
        }
        if (auto emptied = empty_folder(child); !emptied) {
            ::closedir(dir);
            return emptied;
        }
        if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            const int error = errno;
            ::closedir(dir);
            return system_failure(error);
        }
    }
    ::closedir(dir);
    return {};
}

}  // namespace

status remove_dir_tree(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return system_failure(errno);
    if (S_ISLNK(info.st_mode)) {
        if (::unlink(path.c_str()) != 0) return system_failure(errno);
        return {};
    }
    if (!S_ISDIR(info.st_mode)) return system_failure(ENOTDIR);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return system_failure(errno);
    if (auto emptied = empty_folder(fd); !emptied) return emptied;
    if (::rmdir(path.c_str()) != 0) return system_failure(errno);
    return {};
}

}  // namespace common
