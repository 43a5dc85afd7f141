/*
 * Receives an upload in three steps: `open` creates a hidden temporary in the uploads folder,
 * `write` appends to it, and `commit` closes it and renames it to the target. `m_temporary`
 * records who must clean up: while it holds a path, the destructor deletes that file. System call
 * failures are reported with the text of errno.
 */
#include "skills/temp_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "common/text.hpp"
#include "skills/skill_names.hpp"
#include "skills/temp_folder.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

common::result<fs::path> uploads_folder() {
    auto temp = skills_temp_dir();
    if (!temp) return common::fail(fmt::format("创建临时目录失败: {}", temp.error()));
    const fs::path uploads = *temp / "tarnwick_uploads";
    // A folder left by an earlier upload is accepted here; the checks below decide whether it
    // really is a folder.
    if (::mkdir(uploads.c_str(), 0700) != 0 && errno != EEXIST) {
        return common::fail(fmt::format("创建临时目录失败: {}", std::strerror(errno)));
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link under this name fails the folder test even
    // if it leads to a folder.
    if (::lstat(uploads.c_str(), &info) != 0)
        return common::fail(fmt::format("创建临时目录失败: {}", std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return common::fail(fmt::format("创建临时目录失败: {}", std::strerror(ENOTDIR)));
    return uploads;
}

tl::unexpected<std::string> write_failure(int error) {
    return common::fail(fmt::format("写入临时文件失败: {}", std::strerror(error)));
}

}  // namespace

common::result<TempUpload> TempUpload::open(const std::string& file_name) {
    auto uploads = uploads_folder();
    if (!uploads) return common::fail(uploads.error());
    // Checked before the name is joined to the folder, so the path built from it stays directly
    // inside.
    if (!is_skill_folder_name(file_name))
        return common::fail("写入临时文件失败: the file name must name one file");
    fs::path target = *uploads / file_name;
    // The rename at the end never follows a link, but a link planted under the name says that
    // something else expects the content to go through it: refused, as opening it would be.
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return write_failure(ELOOP);
    // Placed in the target's own folder so that the final rename stays within one file system.
    std::string temporary = (*uploads / ("." + file_name + ".part-XXXXXX")).string();
    // mkostemp replaces the six X in the string itself, so `temporary` holds the real path
    // afterwards.
    common::UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));  // created 0600
    if (!file) return write_failure(errno);
    return TempUpload(std::move(file), fs::path(temporary), std::move(target));
}

// The source's path is emptied explicitly, since a moved-from path has no promised value and its
// destructor would otherwise delete the file now owned here.
TempUpload::TempUpload(TempUpload&& other) noexcept
    : m_file(std::move(other.m_file)),
      m_temporary(std::exchange(other.m_temporary, fs::path())),
      m_target(std::move(other.m_target)) {}

TempUpload::~TempUpload() {
    if (m_temporary.empty()) return;
    m_file.reset();
    ::unlink(m_temporary.c_str());
}

common::status TempUpload::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // Interrupted before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return write_failure(errno);
        }
        // A short write is continued: if 60 of 100 bytes were taken, the next call starts at byte
        // 60 with 40 left.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

common::result<std::string> TempUpload::commit() {
    // Closed before the rename, because a delayed write error may only show at close. On failure
    // the path stays set and the destructor removes the temporary.
    if (m_file.reset() != 0) return write_failure(errno);
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) return write_failure(errno);
    // The temporary name no longer exists after the rename, so the destructor must not unlink it.
    m_temporary.clear();
    return common::path_to_text(m_target);
}

}  // namespace tarnwick::skills
