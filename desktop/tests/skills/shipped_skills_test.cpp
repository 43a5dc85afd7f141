/*
 * Runs init_skills on separate test homes and compares the folders, the configuration file and the
 * logged lines it leaves behind. The first tests cover the copy of shipped skills and the marker
 * file that stops a second copy, the next ones the failures, and the migration tests the rewriting
 * of bare names in the disabled list. CopyDirRecursive tests the copy helper alone, and the last
 * test installs the real sample skills and reads them back through the listing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "skills/shipped_skills.hpp"
#include "skills/skill_fs.hpp"
#include "skills/skill_listing.hpp"
#include "skills/skill_names.hpp"
#include "skills/skill_readers.hpp"
#include "skills/skill_tree.hpp"

namespace tarnwick::skills {
namespace {

using skills_test::CapturedStdout;
using skills_test::read_file;
using skills_test::skill_md;
using skills_test::SkillsHome;
using skills_test::write_file;
namespace fs = std::filesystem;

// A final newline adds no empty entry: "a\nb\n" gives two lines, so the result can be compared
// with a plain list.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string q(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// A resource folder holding one shipped skill with a nested file, and the marker.
struct Shipped : SkillsHome {
    // `source` is built from `resources`, and that from the base's `env`, so the declaration order
    // matters. The skills lie in app/resources/skills, the first of the two places init_skills
    // looks in.
    fs::path resources = env.root() / "app";
    fs::path source = resources / "resources" / "skills";
    Shipped() {
        write_file(source / "s1/SKILL.md", skill_md("s1", "shipped"));
        write_file(source / "s1/sub/checklist.md", "- item");
        // Once this file has been copied to the user's folder, a later start skips the copy.
        write_file(source / "cloud_market_skills.json", "{\n  \"skills\": []\n}");
    }
};

TEST(InitSkills, FirstStartCopiesAndSecondSkips) {
    Shipped s;
    CapturedStdout out;
    ASSERT_TRUE(init_skills(s.home, s.resources).has_value());
    const auto lines = lines_of(out.take());
    const std::vector<std::string> head{
        "[skills] ========== 初始化内置技能 ==========",
        "[skills] app.path().resource_dir(): " + q(s.resources),
        "[skills] skills_config_dir: " + q(s.builtin()),
        "[skills] skills_config_dir exists: true",
        "[skills] custom_skills_dir: " + q(s.custom()),
        "[skills] 备选路径1: " + q(s.source) + " exists=true",
        "[skills] 备选路径2: " + q(s.resources / "skills") + " exists=false",
        "[skills] 删除现有 skills 目录",
        "[skills] 复制 skills 目录到用户配置",
        "[skills] ========== 验证复制结果 ==========",
        "[skills] skills_config_dir 内容:",
    };
    // Stops the test when there is too little output, since begin() + head.size() below would run
    // past the end.
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    std::vector<std::string> listing(lines.begin() + head.size(), lines.end());
    // Directory order is unspecified, so the listing is sorted before the comparison. The deeper
    // lines come first because a space sorts before '-'. The listing goes two levels down: "sub"
    // appears, its checklist.md does not.
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(listing, (std::vector<std::string>{"[skills]       - \"SKILL.md\"", "[skills]       - \"sub\"",
                                                 "[skills]   - \"cloud_market_skills.json\" (is_dir=false)",
                                                 "[skills]   - \"s1\" (is_dir=true)"}));
    EXPECT_EQ(read_file(s.builtin() / "s1/sub/checklist.md"), "- item");
    EXPECT_TRUE(fs::is_directory(s.custom()));

    // With the marker in place nothing is deleted or copied again.
    write_file(s.builtin() / "user-added/SKILL.md", skill_md("user-added", "kept"));
    CapturedStdout again;
    ASSERT_TRUE(init_skills(s.home, s.resources).has_value());
    const std::string second = again.take();
    EXPECT_NE(second.find("[skills] skills 和 cloud_market_skills.json 都已存在，跳过复制\n"),
              std::string::npos);
    EXPECT_EQ(second.find("删除现有"), std::string::npos);
    // The shipped resources hold no user-added folder, so a second delete and copy would have lost
    // it.
    EXPECT_TRUE(fs::exists(s.builtin() / "user-added/SKILL.md"));
}

// Both candidate folders exist here. The first one is used alone, not merged with the second, so
// "other" never arrives.
TEST(InitSkills, PrefersTheResourcesCandidate) {
    Shipped s;
    write_file(s.resources / "skills/other/SKILL.md", skill_md("other", "second candidate"));
    CapturedStdout out;
    ASSERT_TRUE(init_skills(s.home, s.resources).has_value());
    const std::string text = out.take();
    EXPECT_NE(text.find("[skills] 备选路径1: " + q(s.source) + " exists=true\n"), std::string::npos);
    EXPECT_NE(text.find("[skills] 备选路径2: " + q(s.resources / "skills") + " exists=true\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(s.builtin() / "s1"));
    EXPECT_FALSE(fs::exists(s.builtin() / "other"));
}

// Without a resource folder the candidate lines are left out and the missing skills are only
// logged as an error. The call still succeeds and the user's folder is created, whereas an empty
// UserHome is a real failure.
TEST(InitSkills, WithoutResourcesReportsAndSucceeds) {
    SkillsHome h;
    CapturedStdout out;
    ASSERT_TRUE(init_skills(h.home, std::nullopt).has_value());
    const std::string text = out.take();
    EXPECT_EQ(text.find("resource_dir"), std::string::npos);
    EXPECT_EQ(text.find("备选路径"), std::string::npos);
    EXPECT_NE(
        text.find(
            "[skills] 错误: 没有找到安装包中的 skills 目录!\n[skills] ========== 验证复制结果 =========="),
        std::string::npos);
    EXPECT_TRUE(fs::is_directory(h.builtin()));
    EXPECT_EQ(init_skills(UserHome{}, std::nullopt).error(), "无法获取用户主目录");
}

TEST(InitSkills, UnreadableMarkerNeverWipesTheFolder) {
    Shipped s;
    write_file(s.builtin() / "mine/SKILL.md", skill_md("mine", "user's own"));
    // The link names itself, so following it fails with ELOOP instead of "not found". If that
    // counted as a missing marker, the folder would be deleted and copied afresh, and "mine" would
    // be gone.
    fs::create_symlink("cloud_market_skills.json", s.builtin() / "cloud_market_skills.json");  // a loop
    CapturedStdout out;
    EXPECT_EQ(init_skills(s.home, s.resources).error(),
              "读取云市场配置失败: Too many levels of symbolic links");
    EXPECT_TRUE(fs::exists(s.builtin() / "mine/SKILL.md"));
}

// Each failure gets its own home, so an earlier obstacle cannot hide a later one. A plain file
// stands where the built-in folder belongs, then where the custom folder belongs; the third home
// gets past both and fails on the unfinished configuration file.
TEST(InitSkills, FolderFailures) {
    SkillsHome h;
    write_file(h.builtin(), "file");
    CapturedStdout out;
    EXPECT_EQ(init_skills(h.home, std::nullopt).error(), "创建技能配置目录失败: File exists");
    SkillsHome g;
    write_file(g.custom(), "file");
    EXPECT_EQ(init_skills(g.home, std::nullopt).error(), "创建自定义技能目录失败: File exists");
    SkillsHome k;
    write_file(k.root() / "skills_config.json", "{");
    EXPECT_EQ(init_skills(k.home, std::nullopt).error(),
              "解析配置文件失败: EOF while parsing an object at line 1 column 1");
}

// A bare folder name becomes a prefix plus the name in the skill's front matter, so folderA turns
// into builtin:nameA. When both folders hold the name, the built-in one wins, as "both" shows.
// Names that match no folder and entries that already contain a colon stay as they are.
TEST(InitSkills, MigratesBareNamesOnce) {
    SkillsHome h;
    h.add_builtin("folderA", "nameA");
    h.add_builtin("both", "both-builtin");
    h.add_custom("both", "both-custom");
    h.add_custom("customOnly", "cname");
    fs::create_directories(h.builtin() / "nofront");
    // An empty entry joined to the built-in folder gives that folder itself, so this file is what
    // turns "" into builtin:root-skill.
    write_file(h.builtin() / "SKILL.md", skill_md("root-skill", "lies in the folder itself"));
    write_file(
        h.root() / "skills_config.json",
        R"({"disabled_skills": ["folderA", "both", "customOnly", "unknown", "x:y", "", "folderA", "nofront", "../custom_skills/customOnly"]})");
    CapturedStdout out;
    ASSERT_TRUE(init_skills(h.home, std::nullopt).has_value());
    const std::string text = out.take();
    auto config = load_skills_config(h.home);
    ASSERT_TRUE(config.has_value());
    // Nine entries go in and nine come out in the same order. Duplicates are kept: folderA occurs
    // twice, and so does builtin:nameA. The entry with "../" is not followed, although it would
    // lead to an existing custom skill.
    EXPECT_EQ(config->disabled_skills,
              (std::vector<std::string>{"builtin:nameA", "builtin:both-builtin", "custom:cname", "unknown",
                                        "x:y", "builtin:root-skill", "builtin:nameA", "builtin:nofront",
                                        "../custom_skills/customOnly"}));
    EXPECT_NE(text.find("[skills] 迁移内置技能: folderA -> builtin:nameA\n"), std::string::npos);
    EXPECT_NE(text.find("[skills] 迁移自定义技能: customOnly -> custom:cname\n"), std::string::npos);
    // Without a SKILL.md the folder name itself is used, giving builtin:nofront, and this
    // conversion logs no line of its own.
    EXPECT_EQ(text.find("nofront ->"), std::string::npos);
    EXPECT_NE(text.find("[skills] 已迁移禁用技能数据到新格式\n"), std::string::npos);

    // Converted entries are left alone, so the next start writes nothing.
    const std::string written = read_file(h.root() / "skills_config.json");
    CapturedStdout second;
    ASSERT_TRUE(init_skills(h.home, std::nullopt).has_value());
    EXPECT_EQ(second.take().find("迁移"), std::string::npos);
    EXPECT_EQ(read_file(h.root() / "skills_config.json"), written);
}

TEST(InitSkills, UnknownEntriesCauseNoWrite) {
    SkillsHome h;
    // The odd spacing is deliberate: saving the configuration would lay the JSON out anew, so
    // equal bytes prove that nothing was written.
    const std::string original = R"({ "disabled_skills" : ["unknown", "also:unknown"] })";
    write_file(h.root() / "skills_config.json", original);
    CapturedStdout out;
    ASSERT_TRUE(init_skills(h.home, std::nullopt).has_value());
    EXPECT_EQ(read_file(h.root() / "skills_config.json"), original);
}

TEST(CopyDirRecursive, ReplacesFilesKeepsExtrasAndNeverDescendsLinks) {
    test_support::TempEnv env;
    const fs::path from = env.root() / "from";
    const fs::path to = env.root() / "to";
    write_file(from / "a.txt", "new");
    write_file(from / ".hidden", "h");
    write_file(from / "deep/er/b.txt", "b");
    write_file(env.root() / "target.txt", "through a link");
    fs::create_symlink(env.root() / "target.txt", from / "link.txt");
    // Longer than its replacement, so a copy that failed to truncate would leave "new and longer".
    write_file(to / "a.txt", "old and longer");
    write_file(to / "extra.txt", "stays");
    ASSERT_TRUE(copy_dir_recursive(from, to).has_value());
    EXPECT_EQ(read_file(to / "a.txt"), "new");
    EXPECT_EQ(read_file(to / "extra.txt"), "stays");
    EXPECT_EQ(read_file(to / ".hidden"), "h");
    EXPECT_EQ(read_file(to / "deep/er/b.txt"), "b");
    // A link to a file arrives as a regular file with the target's bytes, so the copy does not
    // depend on the target any more.
    EXPECT_EQ(read_file(to / "link.txt"), "through a link");
    EXPECT_FALSE(fs::is_symlink(to / "link.txt"));

    // A link to a folder goes to the file copy, which refuses a folder.
    fs::create_directories(env.root() / "dir");
    fs::create_symlink(env.root() / "dir", from / "dirlink");
    EXPECT_EQ(copy_dir_recursive(from, env.root() / "to2").error(), "Is a directory");
}

// Uses the skills in the source tree instead of made-up ones, so a faulty sample fails here.
TEST(ShippedResources, SampleSkillsInstallAndList) {
    SkillsHome h;
    const fs::path desktop = fs::path(TARNWICK_SOURCE_DIR) / "desktop";
    {
        // The inner scope ends this capture before the second one starts further down.
        CapturedStdout quiet;
        ASSERT_TRUE(init_skills(h.home, desktop).has_value());
    }
    auto marker = read_utf8_file(desktop / "resources/skills/cloud_market_skills.json");
    ASSERT_TRUE(marker.has_value());
    // Compared byte for byte, so even a newline added at the end of the shipped marker fails the
    // test.
    EXPECT_EQ(*marker, "{\n  \"skills\": []\n}");
    EXPECT_TRUE(parse_cloud_market_skills_config(*marker).has_value());

    std::vector<std::string> shipped;
    for (const auto& entry : fs::directory_iterator(desktop / "resources/skills")) {
        if (entry.is_directory()) shipped.push_back(entry.path().filename().string());
    }
    // Adding or removing a sample folder means changing this number. It also keeps the loop below
    // from passing on an empty list.
    ASSERT_EQ(shipped.size(), 3u);
    CapturedStdout quiet;
    auto page = get_skills_list(h.home, {.is_builtin = true});
    ASSERT_TRUE(page.has_value());
    // The total covers the whole built-in folder, so an extra entry, such as one made from the
    // marker file, would show up here.
    EXPECT_EQ(page->total, shipped.size());
    for (const std::string& folder : shipped) {
        // Each sample's folder name must equal the name in its front matter, because the id and
        // the name are both compared with the folder.
        auto found = std::find_if(page->data.begin(), page->data.end(),
                                  [&](const SkillInfo& s) { return s.id == "builtin:" + folder; });
        ASSERT_NE(found, page->data.end()) << folder;
        EXPECT_EQ(found->name, folder);
        EXPECT_EQ(validate_skill_name(found->name), std::nullopt);
        EXPECT_FALSE(found->description.empty()) << folder;
        EXPECT_TRUE(fs::exists(h.builtin() / folder / "SKILL.md"));
    }
    // One sample has a nested file, so the copy of sub-folders is exercised.
    EXPECT_TRUE(fs::exists(h.builtin() / "meeting-minutes/templates/minutes-template.md"));
}

}  // namespace
}  // namespace tarnwick::skills
