// The import pipeline over real folders: discovery, installation, failures, links and overlap.

#include <regex>

#include "package_support.hpp"
#include "skills/skill_import.hpp"
#include "skills/skill_records.hpp"

namespace {

using namespace skills_test;
namespace skills = tarnwick::skills;

std::vector<std::string> imported_names(const skills::ImportResult& result) {
    std::vector<std::string> names;
    for (const auto& info : result.success) names.push_back(info.name);
    return names;
}

std::vector<std::pair<std::string, std::string>> import_failures(const skills::ImportResult& result) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& failure : result.failures) out.emplace_back(failure.name, failure.reason);
    return out;
}

using Failures = std::vector<std::pair<std::string, std::string>>;

// A SKILL.md at the top makes the whole source one skill: inner is copied along as ordinary
// content and not installed a second time on its own.
TEST(SkillImport, TopLevelSkillIsTheOneSkillWithItsNestedFolders) {
    SkillsHome home;
    const fs::path source = home.env.root() / "src";
    write_file(source / "SKILL.md", skill_md("top", "the top"));
    write_file(source / "inner/SKILL.md", skill_md("inner", "nested"));
    CapturedStdout out;
    const auto result = skills::import_skills_from_dir(source, home.custom());
    EXPECT_EQ(imported_names(result), std::vector<std::string>{"top"});
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(fs::exists(home.custom() / "top/inner/SKILL.md"));
    EXPECT_FALSE(fs::exists(home.custom() / "inner"));
    // Compared whole, so any further line on standard output would fail the test.
    EXPECT_EQ(out.take(), "[skills] 成功导入技能: top -> \"" + (home.custom() / "top").string() + "\"\n");

    // The returned entry of a fresh install.
    auto info = skills::to_json(result.success.front());
    ASSERT_TRUE(info["updated_time"].is_number_integer());
    EXPECT_TRUE(
        std::regex_match(std::to_string(info["updated_time"].get<std::int64_t>()), std::regex("[0-9]{10}")));
    // The time comes from the clock, so it is checked for ten digits, as seconds since 1970 have
    // today, and then set to 0 to let the rest be compared as exact text.
    info["updated_time"] = 0;
    EXPECT_EQ(
        *skills::compact_text(info),
        R"({"id":"custom:top","name":"top","description":"the top","is_enabled":true,"is_builtin":false,)"
        R"("content":null,"source":"CUSTOM","updated_time":0,"version":null,"author":null,"import_source":"MY_CREATE"})");
}

TEST(SkillImport, SearchDescendsIntoFoundSkillsAndTakesFrontMatterNames) {
    SkillsHome home;
    const fs::path source = home.env.root() / "src";
    write_file(source / "A/SKILL.md", skill_md("alpha", "a"));
    write_file(source / "A/B/SKILL.md", skill_md("beta", "b"));
    write_file(source / ".hidden/SKILL.md", skill_md("hidden", "h"));
    write_file(source / "bad/SKILL.md", "no front matter here\n");
    // The byte E9 stands alone here, which is not valid UTF-8, so reading fails before the name is
    // looked at.
    write_file(source / "latin1/SKILL.md", "---\nname: caf\xe9\n---\n");
    // A skill of this name would land on the metadata file in the same target folder, so the name
    // is refused.
    write_file(source / "meta/SKILL.md", skill_md("custom_skills_meta.json", "reserved"));
    // A missing description is accepted and becomes an empty text, whereas bad, with no front
    // matter at all, fails.
    write_file(source / "nodesc/SKILL.md", "---\nname: plain\n---\n");
    write_file(home.custom() / "custom_skills_meta.json", "{\"skills\":[]}");

    const auto result = skills::import_skills_from_dir(source, home.custom());
    std::vector<std::string> names = imported_names(result);
    // Sorted because the order of sibling folders is left to the directory listing; the order of a
    // parent and its nested skill is checked on the unsorted list below.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "hidden", "plain"}));
    // A comes before B, which lies inside it; A's copy holds B too.
    const auto order = imported_names(result);
    EXPECT_LT(std::find(order.begin(), order.end(), "alpha"), std::find(order.begin(), order.end(), "beta"));
    EXPECT_TRUE(fs::exists(home.custom() / "alpha/B/SKILL.md"));
    EXPECT_EQ(read_file(home.custom() / "beta/SKILL.md"), skill_md("beta", "b"));
    EXPECT_EQ(
        result
            .success[static_cast<std::size_t>(std::find(order.begin(), order.end(), "plain") - order.begin())]
            .description,
        "");

    // A failure carries the folder's name when no skill name could be read, and the skill's name
    // once it is known.
    Failures failures = import_failures(result);
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, (Failures{
                            {"bad", "SKILL.md 中缺少 name 或 description 字段（文件夹名: bad）"},
                            {"custom_skills_meta.json",
                             "技能名称 'custom_skills_meta.json' 是保留名称，请修改 SKILL.md 中的 name 字段"},
                            {"latin1", "读取 SKILL.md 失败: invalid UTF-8 data"},
                        }));
    EXPECT_EQ(read_file(home.custom() / "custom_skills_meta.json"), "{\"skills\":[]}");
}

// Two sources share one target: the second install replaces the first, yet both are listed as
// successes.
TEST(SkillImport, SameNameTwiceOverwritesAndReportsBoth) {
    SkillsHome home;
    const fs::path source = home.env.root() / "src";
    write_file(source / "one/SKILL.md", skill_md("dup", "first"));
    write_file(source / "one/only_one.txt", "1");
    write_file(source / "two/SKILL.md", skill_md("dup", "second"));
    const auto found = skills::find_skill_dirs(source);
    // Which of one and two comes later is up to the directory listing, so found[1] is taken as the
    // survivor instead of a fixed name. The size check also guards that index.
    ASSERT_EQ(found.size(), 2u);
    CapturedStdout out;
    const auto result = skills::import_skills_from_dir(source, home.custom());
    EXPECT_EQ(imported_names(result), (std::vector<std::string>{"dup", "dup"}));
    EXPECT_NE(out.take().find("[skills] 技能已存在，覆盖: dup\n"), std::string::npos);
    // The later folder is what stays, without the earlier one's files.
    EXPECT_TRUE(read_tree(home.custom() / "dup") == read_tree(found[1]));
}

TEST(SkillImport, NothingFoundIsOneFailureNamedAfterTheSource) {
    SkillsHome home;
    const fs::path files_only = home.env.root() / "files_only";
    write_file(files_only / "readme.txt", "x");
    fs::create_directories(files_only / "sub");
    // A path ending in ".." has no last component.
    const fs::path no_last = files_only / "sub/..";
    // Joining an empty component adds a trailing slash and leaves an empty file name, yet the
    // failure still says files_only. A missing source gives the same reason as one without skills.
    const std::pair<fs::path, std::string> rows[] = {
        {files_only / "", "files_only"}, {home.env.root() / "missing", "missing"}, {no_last, "unknown"}};
    for (const auto& [source, name] : rows) {
        SCOPED_TRACE(source.string());
        const auto result = skills::import_skills_from_dir(source, home.custom());
        EXPECT_TRUE(result.success.empty());
        EXPECT_EQ(import_failures(result), (Failures{{name, "未找到有效的技能（需包含 SKILL.md）"}}));
    }
}

// b/loop and b/up both lead back to source, one by an absolute and one by a relative target; a
// search that did not notice this would run in circles.
TEST(SkillImport, LinkCyclesEndAndOtherLinksAreFollowed) {
    SkillsHome home;
    const fs::path source = home.env.root() / "src";
    write_file(source / "a/SKILL.md", skill_md("a", "a"));
    fs::create_directories(source / "b");
    fs::create_directory_symlink(source, source / "b/loop");
    fs::create_directory_symlink("..", source / "b/up");
    const fs::path outside = home.env.root() / "outside";
    write_file(outside / "SKILL.md", skill_md("linked", "through a link"));
    fs::create_directory_symlink(outside, source / "c");

    std::vector<fs::path> found = skills::find_skill_dirs(source);
    std::sort(found.begin(), found.end());
    // The linked skill is reported by the path of the link, c, and not by the folder it points to.
    EXPECT_EQ(found, (std::vector<fs::path>{source / "a", source / "c"}));
    const auto result = skills::import_skills_from_dir(source, home.custom());
    std::vector<std::string> names = imported_names(result);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "linked"}));
}

// The skill mine would be installed to custom/mine, which is its own source. Clearing the old
// target before copying would destroy the files to be copied, so an overlap has to be refused
// first.
TEST(SkillImport, ImportFromInsideCustomSkillsLeavesTheSourceIntact) {
    SkillsHome home;
    const fs::path mine = home.add_custom("mine", "mine");
    write_file(mine / "notes.txt", "keep me");
    const Tree before = read_tree(home.custom());
    const std::string overlap = "复制技能文件失败: the source and the target folders overlap";

    EXPECT_EQ(import_failures(skills::import_skills_from_dir(mine, home.custom())),
              (Failures{{"mine", overlap}}));
    EXPECT_EQ(import_failures(skills::import_skills_from_dir(home.custom(), home.custom())),
              (Failures{{"mine", overlap}}));
    // Through a link the two are still one folder.
    fs::create_directory_symlink(mine, home.env.root() / "alias");
    // The two paths differ as text here, so the comparison has to see through links. The failure
    // is still named mine, after SKILL.md and not after the link.
    EXPECT_EQ(import_failures(skills::import_skills_from_dir(home.env.root() / "alias", home.custom())),
              (Failures{{"mine", overlap}}));
    EXPECT_TRUE(read_tree(home.custom()) == before);
}

}  // namespace
