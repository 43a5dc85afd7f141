/*
 * Packs a folder tree into a zip archive in the temporary folder and answers the archive's path,
 * or stores given bytes there through `TempUpload`. The two packing commands meet in
 * `pack_folder`, which creates the archive, passes one `ZipWriter` to `add_folder_to_zip`, and
 * then finishes and closes the file before it answers. `walk_folder` recurses with that writer and
 * a shared `WalkPath`, which holds the folders from the start down to the current one; the start
 * folder has to be entered before the walk begins. An error while adding an entry goes straight up
 * and ends the packing.
 */
#include "skills/skill_packing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/private_temp.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "skills/skill_fs.hpp"
#include "skills/skill_names.hpp"
#include "skills/temp_folder.hpp"
#include "skills/temp_upload.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t read_piece = 256 * 1024;

// A backslash is an ordinary character in a POSIX file name but becomes a separator here, so a
// file called `a\b` is stored as `a/b`. Bytes that are not UTF-8 go through the lossy conversion
// first.
std::string entry_name(const fs::path& relative) {
    std::string name = common::utf8_lossy(relative.native());
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    return name;
}

common::status add_file(zip::ZipWriter& writer, const fs::path& path, const std::string& name) {
    // Not blocking on open, so that a pipe among the files cannot hold the packing up.
    common::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return common::fail(fmt::format("打开文件失败: {}", std::strerror(errno)));
    // The flag is needed for the open alone; with it cleared, a read waits for data instead of
    // failing with EAGAIN. A pipe without a writer reads as ended at once and becomes an empty
    // entry.
    if (const int flags = ::fcntl(file.get(), F_GETFL); flags >= 0)
        ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (auto started = writer.start_file(name); !started) {
        return common::fail(fmt::format("添加文件到zip失败: {}", started.error()));
    }
    // Reads until the end instead of asking for the size first, so a file that grows or shrinks
    // meanwhile is stored as it was read. A 600 KiB file typically goes in as pieces of 256, 256
    // and 88 KiB.
    std::vector<unsigned char> buffer(read_piece);
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return common::fail(fmt::format("写入文件到zip失败: {}", std::strerror(errno)));
        }
        if (n == 0) break;
        if (auto written = writer.write_file_data(buffer.data(), static_cast<std::size_t>(n)); !written) {
            return common::fail(fmt::format("写入文件到zip失败: {}", written.error()));
        }
    }
    if (auto ended = writer.end_file(); !ended)
        return common::fail(fmt::format("写入文件到zip失败: {}", ended.error()));
    return {};
}

// `shown_path` serves only the error message; the work is done on `folder`.
common::result<std::string> pack_folder(const fs::path& folder, const std::string& shown_path,
                                        const PackClock& clock) {
    if (!is_folder(folder)) return common::fail(fmt::format("目录 '{}' 不存在", shown_path));
    const auto last = last_component(folder);
    const std::string folder_name = last ? common::utf8_lossy(*last) : std::string("directory");

    auto temp = skills_temp_dir();
    if (!temp) return common::fail(fmt::format("创建临时zip文件失败: {}", temp.error()));
    const fs::path archive = *temp / ("tarnwick_check_" + folder_name + ".zip");
    auto file = common::create_file_no_follow(archive, 0600);
    if (!file) return common::fail(fmt::format("创建临时zip文件失败: {}", file.error()));

    // The clock is read once, so the writer gets the moment of packing and not the files' own
    // times.
    zip::ZipWriter writer(file->get(), zip::dos_time_of(clock()));
    WalkPath walk;
    // `add_folder_to_zip` does not enter the start folder itself. Without this step a link inside
    // that leads back to it would be followed once more.
    if (const auto id = folder_id(folder)) walk.enter(*id);
    if (auto added = add_folder_to_zip(writer, folder, folder, walk); !added)
        return common::fail(added.error());
    if (auto finished = writer.finish(); !finished)
        return common::fail(fmt::format("完成zip写入失败: {}", finished.error()));
    // Closed here and not by the destructor, because the system may report a failed write only on
    // close.
    if (file->reset() != 0) return common::fail(fmt::format("完成zip写入失败: {}", std::strerror(errno)));
    return common::path_to_text(archive);
}

}  // namespace

std::time_t system_clock_now() {
    return std::time(nullptr);
}

namespace {

// `prefix` is the entry name of `folder` with its "/" ("" for the packed folder itself).
common::status walk_folder(zip::ZipWriter& writer, const fs::path& folder, const std::string& prefix,
                           WalkPath& walk) {
    auto entries = list_folder(folder);
    // The caller has already added this folder's entry, so an unlistable folder appears empty in
    // the archive and the walk goes on.
    if (!entries) return {};
    for (const FolderEntry& entry : *entries) {
        const fs::path path = folder / entry.name;
        const std::string name = prefix + entry_name(entry.name);
        if (const auto id = folder_id(path)) {
            if (!walk.enter(*id)) continue;  // a link back into a folder on the way down
            if (auto added = writer.add_folder(name); !added) {
                return common::fail(fmt::format("添加目录到zip失败: {}", added.error()));
            }
            auto inner = walk_folder(writer, path, name + "/", walk);
            // Left before `inner` is looked at, so that the path stays balanced on failure too. It
            // also means that two sibling links to one folder are both packed; only folders still
            // on the path are refused.
            walk.leave();
            if (!inner) return inner;
            continue;
        }
        if (auto added = add_file(writer, path, name); !added) return added;
    }
    return {};
}

}  // namespace

common::status add_folder_to_zip(zip::ZipWriter& writer, const fs::path& base, const fs::path& folder,
                                 WalkPath& walk) {
    std::string prefix;
    const auto base_id = folder_id(base);
    // Compared by identity first, so another spelling of the base, or a link to it, still gives
    // the empty prefix. Otherwise the prefix comes from the paths' text: base `/s` and folder
    // `/s/a/b` give `a/b/`.
    if (!base_id || folder_id(folder) != base_id) {
        const fs::path relative = folder.lexically_normal().lexically_relative(base.lexically_normal());
        if (relative.empty() || *relative.begin() == "..") {
            return common::fail(fmt::format("路径计算失败: {} is not below {}", common::path_to_text(folder),
                                            common::path_to_text(base)));
        }
        prefix = entry_name(relative) + "/";
    }
    return walk_folder(writer, folder, prefix, walk);
}

common::result<std::string> pack_directory_to_zip(const std::string& dir_path, const PackClock& clock) {
    return pack_folder(dir_path, dir_path, clock);
}

common::result<std::string> pack_skill_to_zip(const UserHome& home, const std::string& name,
                                              const PackClock& clock) {
    auto custom_dir = custom_skills_dir(home);
    if (!custom_dir) return common::fail(custom_dir.error());
    const fs::path folder = *custom_dir / name;
    // Checked before anything on disk is touched through the path; `folder` serves just the
    // message until then. A name such as `..` gets the same answer as a folder that is not there.
    if (!is_skill_folder_name(name))
        return common::fail(fmt::format("目录 '{}' 不存在", common::path_to_text(folder)));
    return pack_folder(folder, common::path_to_text(folder), clock);
}

common::result<std::string> write_temp_file(const std::string& file_name,
                                            const std::vector<std::uint8_t>& content) {
    auto upload = TempUpload::open(file_name);
    if (!upload) return common::fail(upload.error());
    // `commit` gives the answer and is reached only after the whole content was written.
    if (auto written = upload->write(content); !written) return common::fail(written.error());
    return upload->commit();
}

}  // namespace tarnwick::skills
