/*
 * Maps the user's home to the program's folders and reads and writes the JSON record files in
 * them. The typed load and save functions are thin wrappers that pass a folder, error texts and a
 * parser or JSON value to the shared templates and helpers here. A missing home travels as an
 * error inside the folder result, so it surfaces in `load` or `save` without a check in each
 * wrapper. Removals are a load, a filter and a save, with no lock held between them.
 */
#include "skills/skill_files.hpp"

#include <pwd.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "skills/skill_fs.hpp"
#include "skills/skill_readers.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

// The texts and place of one metadata file.
struct FileTexts {
    const char* file_name;
    // Both failure texts are format strings with one place for the detail; `fmt::runtime` is
    // needed because they are chosen at run time.
    const char* read_failure;
    const char* parse_failure;
};

constexpr FileTexts skills_config_file{skills_config_file_name, "读取配置文件失败: {}",
                                       "解析配置文件失败: {}"};
constexpr FileTexts custom_meta_file{custom_meta_file_name, "读取自定义技能配置失败: {}",
                                     "解析自定义技能配置失败: {}"};
constexpr FileTexts cloud_market_file{cloud_market_file_name, "读取云市场配置失败: {}",
                                      "解析云市场配置失败: {}"};
constexpr FileTexts evolution_meta_file{"evolution_skills_meta.json", "读取进化技能配置失败: {}",
                                        "解析进化技能配置失败: {}"};

// `texts` and `parse` have to belong to the same file, since the parser decides the record type
// and the texts decide the path and messages.
template <class Record>
common::result<Record> load(const common::result<fs::path>& folder, const FileTexts& texts,
                            read_result<Record> (*parse)(std::string_view)) {
    // The folder arrives as a result so that its error can be passed on before a path is built.
    if (!folder) return common::fail(folder.error());
    const fs::path path = *folder / texts.file_name;
    // Only a file that is not there reads as empty: one that cannot be examined is an error,
    // or a read-modify-write would replace a list it never saw.
    auto present = probe(path);
    if (!present) return common::fail(fmt::format(fmt::runtime(texts.read_failure), present.error()));
    // A first run has no files yet, so callers get a default record and need no special case.
    if (!*present) return Record{};
    auto text = read_utf8_file(path);
    if (!text) return common::fail(fmt::format(fmt::runtime(texts.read_failure), text.error()));
    auto record = parse(*text);
    if (!record) return common::fail(fmt::format(fmt::runtime(texts.parse_failure), record.error().text()));
    return std::move(*record);
}

common::status save(const common::result<fs::path>& folder, const char* file_name, const char* folder_failure,
                    const char* write_failure, const nlohmann::ordered_json& value) {
    if (!folder) return common::fail(folder.error());
    // The folder may not exist on the first save, and the write needs it.
    if (auto made = create_folders(*folder); !made) {
        return common::fail(fmt::format(fmt::runtime(folder_failure), made.error()));
    }
    // The text is complete before the file is touched, so a value that cannot be serialised leaves
    // the old content in place.
    auto text = file_text(value);
    if (!text) return common::fail(fmt::format("序列化配置失败: {}", text.error()));
    if (auto written = common::atomic_write(*folder / file_name, *text); !written) {
        return common::fail(fmt::format(fmt::runtime(write_failure), written.error()));
    }
    return {};
}

// Removes the entries whose name is in `names` and tells whether there were any, which lets
// callers avoid a needless write.
template <class Entry>
bool drop_named(std::vector<Entry>& entries, const std::vector<std::string>& names) {
    const auto before = entries.size();
    std::erase_if(entries, [&](const Entry& entry) {
        return std::find(names.begin(), names.end(), entry.name) != names.end();
    });
    return entries.size() != before;
}

}  // namespace

// HOME wins over the account database, and an empty HOME counts as unset. If neither gives a
// folder, the returned value has no path, and `skills_root_dir` turns that into an error.
UserHome user_home() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return UserHome{fs::path(home)};
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 when it has no fixed size, hence the fallback.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd record{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 even when there is no entry, so `found` is tested as well.
    if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        // pw_dir points into `buffer`, so the path takes its own copy before the buffer goes away.
        return UserHome{fs::path(found->pw_dir)};
    }
    return UserHome{};
}

// The other folder functions build on this one: home /home/u gives /home/u/.config/tarnwick, and
// the built-in skills are in its "skills" subfolder.
common::result<fs::path> skills_root_dir(const UserHome& home) {
    if (!home.path) return common::fail(no_home_text);
    return *home.path / ".config" / "tarnwick";
}

common::result<fs::path> builtin_skills_dir(const UserHome& home) {
    auto root = skills_root_dir(home);
    if (!root) return root;
    return *root / "skills";
}

common::result<fs::path> custom_skills_dir(const UserHome& home) {
    auto root = skills_root_dir(home);
    if (!root) return root;
    return *root / "custom_skills";
}

common::result<fs::path> plugins_dir(const UserHome& home) {
    auto root = skills_root_dir(home);
    if (!root) return root;
    return *root / "plugins";
}

// This file is in the root folder, while the metadata files are inside the skills folders they
// describe; removing such a folder removes its records too.
common::result<SkillsConfig> load_skills_config(const UserHome& home) {
    return load<SkillsConfig>(skills_root_dir(home), skills_config_file, parse_skills_config);
}

common::result<CustomSkillsConfig> load_custom_skills_meta(const UserHome& home) {
    return load<CustomSkillsConfig>(custom_skills_dir(home), custom_meta_file, parse_custom_skills_config);
}

common::result<CloudMarketSkillsConfig> load_cloud_market_skills(const UserHome& home) {
    return load<CloudMarketSkillsConfig>(builtin_skills_dir(home), cloud_market_file,
                                         parse_cloud_market_skills_config);
}

common::result<EvolutionSkillsConfig> load_evolution_skills_meta(const UserHome& home) {
    return load<EvolutionSkillsConfig>(custom_skills_dir(home), evolution_meta_file,
                                       parse_evolution_skills_config);
}

// The list replaces the stored one entirely, so pass the full list, usually one just loaded and
// edited.
common::status save_skills_config(const UserHome& home, const std::vector<std::string>& disabled_skills) {
    return save(skills_root_dir(home), skills_config_file.file_name, "创建配置目录失败: {}",
                "写入配置文件失败: {}", to_json(SkillsConfig{disabled_skills}));
}

common::status save_custom_skills_meta(const UserHome& home, const std::vector<CustomSkillMeta>& skills) {
    return save(custom_skills_dir(home), custom_meta_file.file_name, "创建自定义技能目录失败: {}",
                "写入配置失败: {}", to_json(CustomSkillsConfig{skills}));
}

common::status save_cloud_market_skills(const UserHome& home,
                                        const std::vector<CloudMarketSkillMeta>& skills) {
    return save(builtin_skills_dir(home), cloud_market_file.file_name, "创建配置目录失败: {}",
                "写入配置失败: {}", to_json(CloudMarketSkillsConfig{skills}));
}

// Names are compared exactly. When none matches, nothing is written, and a missing file is not
// created.
common::status remove_custom_skills_meta(const UserHome& home, const std::vector<std::string>& names) {
    auto config = load_custom_skills_meta(home);
    if (!config) return common::fail(config.error());
    if (!drop_named(config->skills, names)) return {};
    return save_custom_skills_meta(home, config->skills);
}

common::status remove_evolution_skills_meta(const UserHome& home, const std::vector<std::string>& names) {
    auto config = load_evolution_skills_meta(home);
    if (!config) return common::fail(config.error());
    if (!drop_named(config->skills, names)) return {};
    // The loaded config is written back whole after the filter, using the file name that `load`
    // used.
    return save(custom_skills_dir(home), evolution_meta_file.file_name, "创建自定义技能目录失败: {}",
                "写入配置失败: {}", to_json(*config));
}

}  // namespace tarnwick::skills
