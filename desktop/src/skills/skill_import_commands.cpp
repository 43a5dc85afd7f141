/*
 * Runs the three imports: from a folder, a zip file and a URL. Each gets the custom folder first,
 * checks its input against import_size_limit, hands a folder to import_skills_from_dir and records
 * the successes last, once the skills are in place. Zip and URL imports unpack into a temporary
 * folder, which is removed right after the import, and then put the package's name in place of
 * that folder's in the failures. Trouble with the chosen source mostly comes back as a result
 * holding one failure, while a missing home folder, a broken download or an unwritable temporary
 * file is an error.
 */
#include "skills/skill_import_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/dir_tree.hpp"
#include "common/private_temp.hpp"
#include "skills/console_lines.hpp"
#include "skills/package_limits.hpp"
#include "skills/path_walk.hpp"
#include "skills/skill_fs.hpp"
#include "skills/skill_import.hpp"
#include "skills/temp_folder.hpp"
#include "skills/zip/zip_extraction.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

// Used in messages only. The division drops fractions, so a limit of 1.5 MB would read as 1.
constexpr std::uint64_t limit_in_mb = import_size_limit / (1024 * 1024);

// Adds up file sizes with links followed, as the skill search does. A folder already on the way
// down is skipped, which ends link loops; one reached by two separate links counts twice. What
// cannot be listed or examined adds nothing.
std::uint64_t walk_size(const fs::path& folder, WalkPath& walk) {
    auto entries = list_folder(folder);
    if (!entries) return 0;
    std::uint64_t total = 0;
    for (const FolderEntry& entry : *entries) {
        const fs::path path = folder / entry.name;
        if (const auto id = folder_id(path)) {
            if (!walk.enter(*id)) continue;
            total += walk_size(path, walk);
            walk.leave();
            continue;
        }
        // stat rather than lstat, so a linked file counts with the size of its content, which is
        // what the copy would write.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) total += static_cast<std::uint64_t>(info.st_size);
    }
    return total;
}

// The pipeline names a failure after its source folder, here a temporary one the user never saw:
// they are told about the package they chose instead.
void name_after_package(ImportResult& result, const fs::path& folder, const std::string& package) {
    const std::string temporary = folder.filename().string();
    // An empty search text would match at every position, and an empty package name would leave
    // the user with a blank.
    if (package.empty() || temporary.empty()) return;
    for (ImportFailure& failure : result.failures) {
        if (failure.name == temporary) failure.name = package;
        // The search resumes behind the inserted name, since that name may contain the temporary
        // one. With "t1" and "t1.zip", the reason "t1" becomes "t1.zip" and the next search starts
        // at 6, past the match; starting at 0 again would never end.
        for (auto at = failure.reason.find(temporary); at != std::string::npos;
             at = failure.reason.find(temporary, at + package.size()))
            failure.reason.replace(at, temporary.size(), package);
    }
}

ImportResult single_failure(std::string name, std::string reason) {
    ImportResult result;
    result.failures.push_back(ImportFailure{std::move(name), std::move(reason)});
    return result;
}

// What a URL import records besides the source; the other imports keep what an entry has.
struct SharedBy {
    std::optional<std::string> version;
    std::optional<std::string> author;
};

// Entries are matched by name: a known skill is updated in place and keeps its position and other
// fields, a new one is appended. Being unable to read the list only prints a line, as the skills
// are already installed and the import's result stands.
void record_imports(const UserHome& home, const ImportResult& result, const std::string& import_source,
                    const std::optional<SharedBy>& shared) {
    if (result.success.empty()) return;
    auto meta = load_custom_skills_meta(home);
    if (!meta) {
        // The file stays as it is: a damaged or locked list is never replaced by a shorter one.
        common::print_out(
            fmt::format("[skills] 无法读取 custom_skills_meta.json，未记录导入的技能: {}", meta.error()));
        return;
    }
    // Taken once, so that all skills of one import carry the same time.
    const std::int64_t now = now_seconds();
    std::vector<CustomSkillMeta>& entries = meta->skills;
    for (const SkillInfo& skill : result.success) {
        // Looked up afresh for each skill because push_back may move the entries. It also finds
        // those added in this loop, so two successes with one name leave a single entry.
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const CustomSkillMeta& entry) { return entry.name == skill.name; });
        if (found == entries.end()) {
            CustomSkillMeta entry;
            entry.name = skill.name;
            entry.import_source = import_source;
            if (shared) {
                entry.version = shared->version;
                entry.author = shared->author;
            }
            entry.imported_time = now;
            entries.push_back(std::move(entry));
            continue;
        }
        found->import_source = import_source;
        found->imported_time = now;
        // An absent version or author overwrites the old value too, so the entry describes the
        // latest import and not a mix of two.
        if (shared) {
            found->version = shared->version;
            found->author = shared->author;
        }
    }
    (void)save_custom_skills_meta(home, entries);
}

// Goes on after partial writes and interruptions until every byte is handed over. Empty input
// succeeds and leaves the file empty.
common::status write_whole(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return common::fail(std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::uint64_t folder_size(const fs::path& folder) {
    WalkPath walk;
    // The start counts as already entered, so a link back to it does not add the whole tree again.
    if (const auto id = folder_id(folder)) walk.enter(*id);
    return walk_size(folder, walk);
}

common::result<ImportResult> import_skills_from_folder(const UserHome& home, const std::string& source_dir) {
    auto custom_dir = custom_skills_dir(home);
    if (!custom_dir) return common::fail(custom_dir.error());
    struct stat info {};
    if (::stat(source_dir.c_str(), &info) != 0) {
        return single_failure("目录不存在", fmt::format("选择的目录不存在: {}", source_dir));
    }
    if (!S_ISDIR(info.st_mode)) return single_failure("无效选择", "请选择一个文件夹，而不是文件");
    // Measured before anything is installed, so a refused folder leaves the existing skills as
    // they were. A size equal to the limit passes.
    if (folder_size(source_dir) > import_size_limit) {
        return single_failure("文件夹过大", fmt::format("文件夹大小超过限制（最大 {}MB）", limit_in_mb));
    }
    ImportResult result = import_skills_from_dir(source_dir, *custom_dir);
    record_imports(home, result, "MY_CREATE", std::nullopt);
    return result;
}

common::result<ImportResult> import_skills_from_zip(const UserHome& home, const std::string& zip_path) {
    auto custom_dir = custom_skills_dir(home);
    if (!custom_dir) return common::fail(custom_dir.error());
    struct stat info {};
    if (::stat(zip_path.c_str(), &info) != 0) return single_failure("文件不存在", "zip 文件不存在");
    if (::stat(zip_path.c_str(), &info) != 0) {
        return single_failure("读取失败", fmt::format("读取 zip 文件大小失败: {}", std::strerror(errno)));
    }
    // Looks at the archive as it lies on disk, before any unpacking.
    if (static_cast<std::uint64_t>(info.st_size) > import_size_limit) {
        return single_failure("文件过大", fmt::format("zip 文件大小超过限制（最大 {}MB）", limit_in_mb));
    }
    auto folder = extract_zip_to_temp(zip_path);
    if (!folder) return single_failure("解压失败", fmt::format("解压 zip 文件失败: {}", folder.error()));
    // The skills are copied out of the temporary folder, so it can go as soon as this returns. Its
    // path is still needed afterwards to find its name in the failures.
    ImportResult result = import_skills_from_dir(*folder, *custom_dir);
    (void)common::remove_dir_tree(*folder);
    // Only the file name is shown: /tmp/pack.zip appears as pack.zip.
    name_after_package(result, *folder, fs::path(zip_path).filename().string());
    record_imports(home, result, "MY_CREATE", std::nullopt);
    return result;
}

common::result<ImportResult> import_skill_from_url(const UserHome& home, const std::string& address,
                                                   const std::string& name,
                                                   const std::optional<std::string>& version,
                                                   const std::optional<std::string>& author,
                                                   const DownloadSettings& settings) {
    auto custom_dir = custom_skills_dir(home);
    if (!custom_dir) return common::fail(custom_dir.error());
    common::print_out(fmt::format("[skills] 通过URL导入技能: {} from {}", name, address));

    // Works on a copy, so the caller's settings stay as they are while their byte limit is
    // replaced by the import's own.
    DownloadSettings limited = settings;
    limited.max_bytes = import_size_limit;
    std::string body;
    auto answer = download_package(address, limited, [&body](std::string_view piece) -> common::status {
        body.append(piece);
        return {};
    });
    if (!answer) return common::fail(download_error_text(answer.error()));
    // Asked before the size, so an error page that is also too large is reported by its HTTP
    // status.
    if (!is_success_status(answer->status)) {
        return single_failure(name, fmt::format("下载失败: {}", http_status_placeholder(answer->status)));
    }
    if (answer->over_limit) {
        return single_failure(name, fmt::format("下载文件大小超过限制（最大 {}MB）", limit_in_mb));
    }

    // The archive file is written only once the whole body has arrived within the limit.
    auto temp = skills_temp_dir();
    if (!temp) return common::fail(fmt::format("保存临时文件失败: {}", temp.error()));
    const fs::path archive = *temp / (flat_file_name(name) + "_share_code.zip");
    {
        // Mode 0600 keeps the archive to the user alone. The block around it ends the file's
        // lifetime before the extraction opens the archive by path.
        auto file = common::create_file_no_follow(archive, 0600);
        if (!file) return common::fail(fmt::format("保存临时文件失败: {}", file.error()));
        auto written = write_whole(file->get(), body);
        // Closing can reveal a write that failed late, so its answer counts as well. It is asked
        // only after a good write, which keeps the first error as the one reported.
        if (written && file->reset() != 0) written = common::fail(std::strerror(errno));
        if (!written) {
            ::unlink(archive.c_str());
            return common::fail(fmt::format("保存临时文件失败: {}", written.error()));
        }
    }
    // Swapping with an empty string gives the memory back, which clear() need not do; from here on
    // the archive on disk is the only copy needed.
    std::string().swap(body);

    // The archive has served its purpose whether or not this succeeds, so it is unlinked before
    // the outcome is looked at.
    auto folder = extract_zip_to_temp(archive);
    ::unlink(archive.c_str());
    if (!folder) return single_failure(name, fmt::format("解压失败: {}", folder.error()));
    ImportResult result = import_skills_from_dir(*folder, *custom_dir);
    (void)common::remove_dir_tree(*folder);
    name_after_package(result, *folder, name);
    // SharedBy is passed even when both values are absent, so a repeated import without them
    // clears what an earlier one recorded.
    record_imports(home, result, "OTHER_SHARE", SharedBy{version, author});
    return result;
}

}  // namespace tarnwick::skills
