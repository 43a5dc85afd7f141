/*
 * Installs a skill package from download to metadata, and answers queries over that metadata. An
 * install streams the zip to a temporary archive, extracts it, finds the folder with SKILL.md,
 * settles the skill's name and replaces the folder of that name. The market list is loaded and
 * saved only after the files are in place, so an error there is returned with the new folder
 * already installed. The two query functions read the same list.
 */
#include "skills/cloud_market.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/dir_tree.hpp"
#include "common/private_temp.hpp"
#include "skills/console_lines.hpp"
#include "skills/skill_fs.hpp"
#include "skills/skill_listing.hpp"
#include "skills/skill_md.hpp"
#include "skills/skill_names.hpp"
#include "skills/temp_folder.hpp"
#include "skills/zip/zip_extraction.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

constexpr const char* skill_file = "SKILL.md";

// The extraction folder itself, else the first folder one level down that holds SKILL.md.
std::optional<fs::path> find_skill_root(const fs::path& folder) {
    if (path_exists(folder / skill_file)) return folder;
    auto entries = list_folder(folder);
    // A folder that cannot be listed is treated like one without a skill.
    if (!entries) return std::nullopt;
    for (const FolderEntry& entry : *entries) {
        const fs::path path = folder / entry.name;
        if (is_folder(path) && path_exists(path / skill_file)) return path;
    }
    return std::nullopt;
}

// Repeats until the whole piece is written, since one write call may take only part of it; an
// interrupted call is tried again.
common::status write_piece(int fd, std::string_view bytes) {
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

// Streams the package into `archive`; the file is made when the first piece (or an empty body) arrives.
common::status fetch_archive(const MarketPackage& package, const fs::path& archive,
                             const DownloadSettings& settings) {
    // Empty until this call has created the archive, which also tells `discard` whether there is
    // anything to delete.
    std::optional<common::UniqueFd> file;
    const auto open_file = [&]() -> common::status {
        if (file) return {};
        auto created = common::create_file_no_follow(archive, 0600);
        if (!created) return common::fail(created.error());
        file = std::move(*created);
        return {};
    };
    auto answer = download_package(package.address, settings, [&](std::string_view piece) -> common::status {
        if (auto opened = open_file(); !opened) return opened;
        return write_piece(file->get(), piece);
    });
    // Deletes the archive only if this call made it, so a file that was already at that path and
    // blocked the creation is left alone.
    const auto discard = [&] {
        if (file) ::unlink(archive.c_str());
    };
    if (!answer) {
        discard();
        return common::fail(download_error_text(answer.error()));
    }
    // The transfer itself worked, but the body belongs to an error answer, so whatever was written
    // of it is thrown away.
    if (!is_success_status(answer->status)) {
        discard();
        return common::fail(fmt::format("下载失败: {}", http_status_placeholder(answer->status)));
    }
    // Does nothing if a piece has already opened the file. For an empty body it creates the file
    // here, so extraction meets an empty archive and not a missing one.
    auto finished = open_file();
    // The close is checked as well, because some file systems report a failed write only then.
    if (finished && file->reset() != 0) finished = common::fail(std::strerror(errno));
    if (!finished) {
        ::unlink(archive.c_str());
        return common::fail(fmt::format("保存临时文件失败: {}", finished.error()));
    }
    return {};
}

}  // namespace

common::status download_and_install_skill(const UserHome& home, const MarketPackage& package,
                                          const DownloadSettings& settings) {
    // Looked up first, so that a missing skills folder is reported before anything is downloaded.
    auto skills_dir = builtin_skills_dir(home);
    if (!skills_dir) return common::fail(skills_dir.error());
    common::print_out(fmt::format("[skills] 下载技能: {} from {}", package.name, package.address));

    auto temp = skills_temp_dir();
    if (!temp) return common::fail(fmt::format("保存临时文件失败: {}", temp.error()));
    const fs::path archive = *temp / (flat_file_name(package.name) + ".zip");
    if (auto fetched = fetch_archive(package, archive, settings); !fetched) return fetched;

    // The archive has served its purpose once extraction has been tried, so it is deleted before
    // the result is examined, which covers both outcomes.
    auto extracted = extract_zip_to_temp(archive);
    ::unlink(archive.c_str());
    if (!extracted) return common::fail(extracted.error());
    const fs::path folder = *extracted;
    // From here on every way out removes the extraction folder.
    const auto fail_clean = [&folder](std::string text) {
        (void)common::remove_dir_tree(folder);
        return common::fail(std::move(text));
    };

    const auto root = find_skill_root(folder);
    if (!root) return fail_clean("zip中未找到有效的技能（缺少SKILL.md）");
    // The package's name is only the fallback. If SKILL.md can be read and parsed, its name wins:
    // a package "pdf-tools" whose SKILL.md says "pdf" is installed in the folder "pdf".
    std::string skill_name = package.name;
    if (const auto text = read_skill_md(*root)) {
        if (const auto front = parse_skill_md(*text)) skill_name = front->name;
    }
    common::print_out(fmt::format("[skills] 实际 skill name: {}", skill_name));
    // Must come before the target path is built: the name may come from the downloaded file, and
    // the path made from it is deleted and written to below.
    if (auto refused = validate_skill_name(skill_name)) return fail_clean(*refused);

    const fs::path target = *skills_dir / skill_name;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link counts as existing even when what it
    // points to is gone.
    if (::lstat(target.c_str(), &info) == 0) {
        common::print_out(fmt::format("[skills] 删除已存在的技能目录: {}", skill_name));
        if (auto removed = common::remove_dir_tree(target); !removed) {
            return fail_clean(fmt::format("删除旧技能目录失败: {}", removed.error()));
        }
    }
    if (auto copied = copy_dir_recursive(*root, target); !copied) {
        return fail_clean(fmt::format("复制技能文件失败: {}", copied.error()));
    }
    (void)common::remove_dir_tree(folder);

    auto market = load_cloud_market_skills(home);
    if (!market) return common::fail(market.error());
    const std::int64_t now = now_seconds();
    // A reference into the loaded list: the changes below edit it in place, and the whole list is
    // then saved.
    std::vector<CloudMarketSkillMeta>& entries = market->skills;
    // The id is tried before the name, so a renamed skill keeps its entry. If id "a1" is listed as
    // "pdf" and the package now calls itself "pdf-tools", that entry gets the new name and no
    // second one is added.
    const auto by_id = std::find_if(entries.begin(), entries.end(), [&](const CloudMarketSkillMeta& entry) {
        return entry.id == package.skill_id;
    });
    if (by_id != entries.end()) {
        by_id->name = skill_name;
        by_id->version = package.version;
        by_id->source = package.source;
        by_id->author = package.author;
        by_id->updated_time = now;
        common::print_out(fmt::format("[skills] 根据 id {} 更新技能元数据", package.skill_id));
    } else if (const auto by_name =
                   std::find_if(entries.begin(), entries.end(),
                                [&](const CloudMarketSkillMeta& entry) { return entry.name == skill_name; });
               by_name != entries.end()) {
        // The same name under another id: the entry takes over the package's id, so that the
        // folder just replaced is not listed twice.
        by_name->id = package.skill_id;
        by_name->version = package.version;
        by_name->source = package.source;
        by_name->author = package.author;
        by_name->updated_time = now;
        common::print_out(fmt::format("[skills] 根据 name {} 更新技能元数据", skill_name));
    } else {
        // Reached only when neither the id nor the name is listed.
        entries.push_back(CloudMarketSkillMeta{package.skill_id, skill_name, package.version, package.source,
                                               package.author, now});
        common::print_out("[skills] 新增技能元数据");
    }
    if (auto saved = save_cloud_market_skills(home, entries); !saved) return saved;
    common::print_out("[skills] 技能安装完成");
    return {};
}

// An entry with the same id is not a clash, so a skill can be updated under its own name. With
// "pdf" listed under "a1", asking for "a1" gives false and for "b2" true. A list that cannot be
// loaded is an error, not false.
common::result<bool> skill_name_exists(const UserHome& home, const std::string& id, const std::string& name) {
    auto market = load_cloud_market_skills(home);
    if (!market) return common::fail(market.error());
    return std::any_of(market->skills.begin(), market->skills.end(), [&](const CloudMarketSkillMeta& entry) {
        return entry.name == name && entry.id != id;
    });
}

// Joins the market list with the disabled names from the configuration, keeping the list's order;
// if either cannot be loaded, the whole call fails.
common::result<std::vector<InstalledSkillInfo>> get_installed_builtin_skills(const UserHome& home) {
    auto market = load_cloud_market_skills(home);
    if (!market) return common::fail(market.error());
    auto config = load_skills_config(home);
    if (!config) return common::fail(config.error());
    const std::vector<std::string>& disabled = config->disabled_skills;
    std::vector<InstalledSkillInfo> out;
    out.reserve(market->skills.size());
    for (const CloudMarketSkillMeta& entry : market->skills) {
        // Disabled names carry the "builtin:" prefix: the skill "pdf" is off when "builtin:pdf" is
        // listed, while a bare "pdf" does not match. The result's last field is 0 for off and 1
        // for on.
        const bool off =
            std::find(disabled.begin(), disabled.end(), "builtin:" + entry.name) != disabled.end();
        out.push_back(InstalledSkillInfo{entry.id, entry.name, entry.version, entry.source,
                                         entry.updated_time, static_cast<std::uint8_t>(off ? 0 : 1)});
    }
    return out;
}

}  // namespace tarnwick::skills
