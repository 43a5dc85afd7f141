/*
 * Makes or reuses a per-user temporary folder after checking it, and opens files for writing
 * without following a link at the end of the path.
 */
#include "common/private_temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace common {

namespace fs = std::filesystem;

result<fs::path> private_temp_dir(const fs::path& system_temp) {
    const fs::path folder = system_temp / ("tarnwick-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0) {
        int error = errno;
        // The parent is missing: create it and retry once. The second mkdir reports any failure,
        // so the first error can be ignored.
        if (error == ENOENT) {
            std::error_code ignored;
            fs::create_directories(system_temp, ignored);
            error = ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
        }
        if (error != 0 && error != EEXIST) return fail(std::strerror(error));
    }
    struct stat info {};
    // EEXIST was accepted above, so what stands there must be checked; lstat looks at a link
    // itself, not its target.
    if (::lstat(folder.c_str(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return fail("the private temporary folder is not a real folder");
    if (info.st_uid != ::geteuid()) return fail("the private temporary folder belongs to another user");
    if ((info.st_mode & 077) != 0) return fail("the private temporary folder is open to other users");
    return folder;
}

result<UniqueFd> create_file_no_follow(const fs::path& path, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd) return fail(std::strerror(errno));
    // The umask can narrow open's mode, and an existing file keeps its old one.
    if (::fchmod(fd.get(), mode) != 0) return fail(std::strerror(errno));
    return fd;
}

}  // namespace common
