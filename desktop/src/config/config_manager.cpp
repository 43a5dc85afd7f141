/*
 * Settles where configuration lives and prepares that folder before the first load. The order
 * matters: stale temporaries go first, then an earlier configuration is copied over, and only then
 * are the earlier folders renamed, since the copy looks for them under their original names. The
 * clean-up hook runs after that, and the workspace path is worked out last. Failures while
 * migrating or marking do not stop start-up, but a missing roaming or home folder does. The
 * workspace folder itself is created later, by ensure_workspace_dir.
 */
#include "config/config_manager.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/app_paths.hpp"
#include "common/console.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "legacy_cleanup/legacy_cleanup.hpp"
#include "platform/known_folders.hpp"

namespace tarnwick::config {

namespace fs = std::filesystem;

namespace {

// The order is a priority: migration takes the first folder that has a config.json, while marking
// visits them all.
constexpr const char* earlier_identifiers[] = {"com.velbra.corvane-desktop", "com.velbra.ystrel-desktop"};

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// matched again. In "/Ystrel/x" the match at 1 becomes the eight letters of "Tarnwick" and the
// search goes on at 9. The pattern must not be empty, because it would match at every position and
// the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// Looks at the entry itself without following links, so a dangling link still counts as existing.
// A lookup error counts as absent.
bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Takes over the first earlier configuration found; every failure just ends the attempt.
void migrate_earlier_config(const fs::path& roaming, const fs::path& config_dir) {
    std::error_code ec;
    // A current file always wins, so later starts cannot overwrite newer settings with old ones.
    if (fs::exists(config_dir / "config.json", ec)) return;  // unreadable metadata counts as absent
    for (const char* identifier : earlier_identifiers) {
        const fs::path earlier = roaming / identifier;
        const fs::path earlier_file = earlier / "config.json";
        if (!fs::exists(earlier_file, ec)) continue;
        // The first folder holding a config.json ends the visit, whatever happens next.
        fs::create_directories(config_dir, ec);
        auto bytes = common::read_file(earlier_file);
        if (!bytes) return;
        // With exceptions turned off, malformed text gives a discarded value instead of a throw.
        nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
        if (value.is_discarded()) return;
        if (value.is_object() && value.contains("workspace") && value["workspace"].is_string()) {
            std::string workspace = value["workspace"].get<std::string>();
            // Works on the text of the whole path, so every matching folder name changes:
            // "/data/Corvane/Ystrel" becomes "/data/Tarnwick/Tarnwick". No folder is moved here;
            // load_config creates the renamed one if it is missing.
            replace_all(workspace, "Ystrel", "Tarnwick");
            replace_all(workspace, "Corvane", "Tarnwick");
            value["workspace"] = workspace;
        }
        std::string text;
        // Serialising throws on strings that are not valid UTF-8. The original bytes are then
        // carried over unchanged, including the old workspace path.
        try {
            text = value.dump(2);
        } catch (const nlohmann::json::exception&) {
            text = *bytes;
        }
        // Written like every save of this file: atomically and readable by the owner only.
        if (common::atomic_write(config_dir / "config.json", text, 0600)) {
            common::print_out(fmt::format("[tarnwick] 已从旧路径迁移配置: {} -> {}", earlier.string(),
                                          config_dir.string()));
        }
        return;
    }
}

// Must run after migrate_earlier_config: once a folder is renamed, its config.json is no longer
// found under the earlier identifier.
void mark_earlier_folders(const fs::path& roaming) {
    for (const char* identifier : earlier_identifiers) {
        const fs::path folder = roaming / identifier;
        if (!exists_quietly(folder)) continue;
        fs::path backup = folder;
        // Appends to the last name rather than adding a component, so the backup sits beside the
        // folder.
        backup += ".bak";
        std::error_code ec;
        // Renaming onto a non-empty folder fails, so an older backup goes first and one per
        // identifier remains. The rename overwrites this error code, so its outcome alone decides
        // whether the message is printed.
        if (exists_quietly(backup)) fs::remove_all(backup, ec);
        fs::rename(folder, backup, ec);
        if (!ec)
            common::print_out(
                fmt::format("[tarnwick] 已标记废弃: {} -> {}", folder.string(), backup.string()));
    }
}

}  // namespace

KnownFolderSource system_folder_source() {
    // Filled by position: roaming, documents, profile, cleanup. The first three share a type, so
    // swapping them would still compile.
    return {platform::roaming_app_data_dir, platform::documents_dir, platform::home_dir,
            [](const fs::path& config_dir) { legacy_cleanup::cleanup_legacy_installs(config_dir); }};
}

common::result<ConfigManager> create_config_manager() {
    return create_config_manager(system_folder_source());
}

common::result<ConfigManager> create_config_manager(const KnownFolderSource& folders) {
    auto roaming = folders.roaming();
    if (!roaming) return common::fail("无法获取配置目录");
    const fs::path config_dir = *roaming / std::string(base::app_identifier);
    // Saves cut short by a kill leave their temporaries behind, some holding the whole
    // configuration; a minute is far longer than any save takes.
    common::remove_stale_temporaries(config_dir, std::chrono::seconds(60));

    // A failure of this second lookup skips only the migration and marking.
    if (auto roaming_again = folders.roaming()) {
        migrate_earlier_config(*roaming_again, config_dir);
        mark_earlier_folders(*roaming_again);
    }
    // The hook may be left empty, and calling an empty std::function would throw.
    if (folders.cleanup) folders.cleanup(config_dir);

    const fs::path config_path = config_dir / "config.json";
    auto profile = folders.profile();
    // The home folder is required even when the documents folder resolves and the fallback below
    // is not used.
    if (!profile) return common::fail("无法获取用户主目录");
    auto documents = folders.documents();
    const fs::path documents_dir = documents ? *documents : *profile / "Documents";
    return ConfigManager(config_dir, config_path, documents_dir / std::string(base::product_name));
}

// An existing folder is no error, so this can be called repeatedly. The UTF-8 check matters
// because callers store the text in the JSON record.
common::result<std::string> ensure_workspace_dir(const ConfigManager& manager) {
    const fs::path& dir = manager.default_workspace_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return common::fail(fmt::format("创建工作目录失败: {}", ec.message()));
    std::string text = dir.string();
    if (!common::is_valid_utf8(text)) return common::fail("工作目录路径无效");
    return text;
}

}  // namespace tarnwick::config
