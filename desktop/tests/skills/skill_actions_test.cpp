/*
 * Reads, enables, disables and deletes skills in a fresh home per test, and compares the returned
 * texts and the JSON files left on disk. The content test fixes which folder answers for an id and
 * which ids are refused. The enablement test takes one configuration file through successive
 * states, so its steps build on each other. The deletion tests share DeletionTree, whose lists
 * name one skill by folder and by front-matter name, so that each function shows which entries it
 * drops.
 */
#include <gtest/gtest.h>

#include "skills/skill_actions.hpp"
#include "skills/skill_tree.hpp"

namespace tarnwick::skills {
namespace {

using skills_test::read_file;
using skills_test::skill_md;
using skills_test::SkillsHome;
using skills_test::write_file;
namespace fs = std::filesystem;

// A failed load is recorded as a test failure and answered with an empty list, so the caller goes
// on without touching a missing value.
std::vector<std::string> disabled(const UserHome& home) {
    auto config = load_skills_config(home);
    EXPECT_TRUE(config.has_value());
    return config ? config->disabled_skills : std::vector<std::string>{};
}

TEST(SkillContent, IdForms) {
    SkillsHome h;
    write_file(h.builtin() / "both/SKILL.md", "builtin text");
    write_file(h.custom() / "both/SKILL.md", "custom text");
    // The byte order mark and the CRLF line ends must come back unchanged, since the content is
    // returned as stored and not normalised.
    write_file(h.custom() / "only-custom/SKILL.md", "\xEF\xBB\xBF---\r\nname: x\r\n---\r\nbody");
    write_file(h.custom() / "bad/SKILL.md", "\xFF");
    // The built-in folder exists but has no SKILL.md, so the bare id moves on to the custom one.
    fs::create_directories(h.builtin() / "no-file");
    write_file(h.custom() / "no-file/SKILL.md", "custom fallback");
    // Here SKILL.md exists but is a folder. The bare lookup stops at it and reports the read error
    // instead of falling back to the custom skill.
    write_file(h.builtin() / "unreadable/SKILL.md/inner", "a folder named SKILL.md");
    write_file(h.custom() / "unreadable/SKILL.md", "never reached");
    // The two skill folders are siblings under root(), so ".." from either would reach this file
    // if such a name were accepted.
    write_file(h.root() / "SKILL.md", "outside both folders");
    // This folder exists, yet "custom:a:b" must not find it: a name with a further colon is
    // refused.
    write_file(h.custom() / "a:b/SKILL.md", "colon folder");

    // Prefixes match exactly, so a capital letter or a space before the colon makes the id
    // unknown. "custom:../skills/both" would lead to an existing built-in skill if it were
    // followed. The length 13 keeps the NUL and the "x" after it in the string; cut at the NUL,
    // the id would be the valid "custom:both".
    const std::vector<std::pair<std::string, std::string>> rows{
        {"builtin:both", "builtin text"},
        {"custom:both", "custom text"},
        {"both", "builtin text"},
        {"only-custom", "\xEF\xBB\xBF---\r\nname: x\r\n---\r\nbody"},
        {"builtin:only-custom", "技能不存在"},
        {"no-file", "custom fallback"},
        {"custom:bad", "读取技能文件失败: invalid UTF-8 data"},
        {"unreadable", "读取技能文件失败: Is a directory"},
        {"Builtin:both", "技能不存在"},
        {"builtin :both", "技能不存在"},
        {"other:both", "技能不存在"},
        {"custom:a:b", "技能不存在"},
        {"custom:", "技能不存在"},
        {"builtin:..", "技能不存在"},
        {"..", "技能不存在"},
        {"", "技能不存在"},
        {"custom:../skills/both", "技能不存在"},
        {std::string("custom:both\0x", 13), "技能不存在"},
        {"absent", "技能不存在"},
    };
    for (const auto& [id, expected] : rows) {
        auto text = get_skill_content(h.home, id);
        // One column serves both outcomes: the row holds the file's text on success and the error
        // message otherwise.
        EXPECT_EQ(text ? *text : text.error(), expected) << id;
    }
    EXPECT_EQ(get_skill_content(UserHome{}, "x").error(), "无法获取用户主目录");
}

TEST(SkillEnablement, TruthTable) {
    SkillsHome h;
    // No file yet: enabling creates it with an empty list.
    ASSERT_TRUE(set_skill_enabled(h.home, "builtin:a", true).has_value());
    EXPECT_EQ(read_file(h.root() / "skills_config.json"), "{\n  \"disabled_skills\": []\n}");

    // Disabling twice stores the id once. Ids are not checked against the skills on disk, so
    // arbitrary text is accepted too.
    ASSERT_TRUE(set_skill_enabled(h.home, "builtin:a", false).has_value());
    ASSERT_TRUE(set_skill_enabled(h.home, "builtin:a", false).has_value());
    ASSERT_TRUE(set_skill_enabled(h.home, "any text at all", false).has_value());
    EXPECT_EQ(disabled(h.home), (std::vector<std::string>{"builtin:a", "any text at all"}));

    // Enabling drops every copy of the id and nothing that differs only in case.
    write_file(h.root() / "skills_config.json", R"({"disabled_skills": ["x", "X", "y", "x"]})");
    ASSERT_TRUE(set_skill_enabled(h.home, "x", true).has_value());
    EXPECT_EQ(disabled(h.home), (std::vector<std::string>{"X", "y"}));
    // Enabling an id that is not there rewrites the file unchanged.
    write_file(h.root() / "skills_config.json", R"({ "disabled_skills": ["y"] })");
    ASSERT_TRUE(set_skill_enabled(h.home, "z", true).has_value());
    // The list is the same, but the new layout proves that the file was written even though no
    // entry was removed.
    EXPECT_EQ(read_file(h.root() / "skills_config.json"), "{\n  \"disabled_skills\": [\n    \"y\"\n  ]\n}");

    // A file that cannot be read is never replaced.
    write_file(h.root() / "skills_config.json", "{\"disabled_skills\": [\"keep\"]");
    EXPECT_FALSE(set_skill_enabled(h.home, "a", false).has_value());
    EXPECT_EQ(read_file(h.root() / "skills_config.json"), "{\"disabled_skills\": [\"keep\"]");
}

// The skill in "folder" calls itself "front-name", and the metadata lists hold an entry under each
// name plus an unrelated "other". The disabled list also has the prefixed id and a second
// "folder", and two market entries share the name market-skill.
struct DeletionTree : SkillsHome {
    DeletionTree() {
        add_custom("folder", "front-name");
        write_file(custom() / "custom_skills_meta.json", R"({"skills": [
            ["folder", "MY_CREATE", null, null], ["front-name", "MY_CREATE", null, null], ["other", "MY_CREATE", null, null]]})");
        write_file(custom() / "evolution_skills_meta.json",
                   R"({"skills": [["front-name", 1, 1], ["folder", 2, 2], ["other", 3, 3]]})");
        write_file(root() / "skills_config.json",
                   R"({"disabled_skills": ["folder", "custom:folder", "front-name", "folder"]})");
        add_builtin("market-skill", "market-skill");
        write_file(builtin() / "cloud_market_skills.json", R"({"skills": [
            ["m1", "market-skill", "1"], ["m2", "kept", "1"], ["m3", "market-skill", "2"]]})");
    }

    // Only the file name of the path selects the loader; the loader itself starts from `home`, so
    // the folder part is ignored. A name that is neither of the first two reads the market list.
    std::vector<std::string> names_in(const fs::path& file) const {
        std::vector<std::string> names;
        // Generic because each loader returns its own type; all it needs is `skills` whose entries
        // have a `name`.
        const auto collect = [&](const auto& loaded) {
            EXPECT_TRUE(loaded.has_value());
            if (loaded) {
                for (const auto& entry : loaded->skills) names.push_back(entry.name);
            }
        };
        if (file.filename() == "custom_skills_meta.json") {
            collect(load_custom_skills_meta(home));
        } else if (file.filename() == "evolution_skills_meta.json") {
            collect(load_evolution_skills_meta(home));
        } else {
            collect(load_cloud_market_skills(home));
        }
        return names;
    }
};

TEST(SkillDeletion, DeleteCustomSkillDropsBothNamesEverywhere) {
    DeletionTree t;
    ASSERT_TRUE(delete_custom_skill(t.home, "folder").has_value());
    EXPECT_FALSE(fs::exists(t.custom() / "folder"));
    // The entries for "folder" and "front-name" are both gone, so the front-matter name must be
    // known by the time the metadata is cleaned.
    EXPECT_EQ(t.names_in(t.custom() / "custom_skills_meta.json"), std::vector<std::string>{"other"});
    EXPECT_EQ(t.names_in(t.custom() / "evolution_skills_meta.json"), std::vector<std::string>{"other"});
    // The bare folder name goes from the disabled list, the id and the front-matter name stay.
    EXPECT_EQ(disabled(t.home), (std::vector<std::string>{"custom:folder", "front-name"}));
    // All three market entries remain, as deleting a custom skill does not touch the built-in
    // side.
    EXPECT_EQ(t.names_in(t.builtin() / "cloud_market_skills.json").size(), 3u);
    EXPECT_EQ(delete_custom_skill(t.home, "folder").error(), "自定义技能不存在");
}

// Unlike delete_custom_skill, this function matches the metadata by the given name alone, so the
// "front-name" entries survive.
TEST(SkillDeletion, DeleteCustomSkillByNameLeavesTheDisabledList) {
    DeletionTree t;
    const std::string config = read_file(t.root() / "skills_config.json");
    skills_test::CapturedStdout out;
    ASSERT_TRUE(delete_custom_skill_by_name(t.home, "folder").has_value());
    EXPECT_EQ(out.take(), "[skills] 删除自定义技能目录: folder\n");
    EXPECT_EQ(t.names_in(t.custom() / "custom_skills_meta.json"),
              (std::vector<std::string>{"front-name", "other"}));
    EXPECT_EQ(t.names_in(t.custom() / "evolution_skills_meta.json"),
              (std::vector<std::string>{"front-name", "other"}));
    EXPECT_EQ(read_file(t.root() / "skills_config.json"), config);
}

TEST(SkillDeletion, DeleteBuiltinSkillDropsEveryMarketEntryOfTheName) {
    DeletionTree t;
    const std::string config = read_file(t.root() / "skills_config.json");
    skills_test::CapturedStdout out;
    ASSERT_TRUE(delete_builtin_skill(t.home, "market-skill").has_value());
    EXPECT_EQ(out.take(), "[skills] 删除内置技能目录: market-skill\n[skills] 删除技能元数据: market-skill\n");
    // Entries m1 and m3 both carry the name and both go, while the log has a single metadata line
    // for the two.
    EXPECT_EQ(t.names_in(t.builtin() / "cloud_market_skills.json"), std::vector<std::string>{"kept"});
    EXPECT_EQ(read_file(t.root() / "skills_config.json"), config);

    // Without a market entry: the folder goes, one line, no file written.
    t.add_builtin("shipped", "shipped");
    const std::string market = read_file(t.builtin() / "cloud_market_skills.json");
    skills_test::CapturedStdout second;
    ASSERT_TRUE(delete_builtin_skill(t.home, "shipped").has_value());
    EXPECT_EQ(second.take(), "[skills] 删除内置技能目录: shipped\n");
    EXPECT_EQ(read_file(t.builtin() / "cloud_market_skills.json"), market);
}

TEST(SkillDeletion, NamesOutsideTheRuleTouchNothing) {
    DeletionTree t;
    const fs::path sentinel = t.env.root() / "sentinel";
    write_file(sentinel / "keep.txt", "keep");
    // Cut at its NUL, the last name below would be "a", so this folder gives such a mistake
    // something to delete.
    fs::create_directories(t.custom() / "a");
    const std::vector<std::string> names{
        "", ".", "..", "a\\b", "../../../../sentinel", std::string("a\0b", 3)};
    // An empty name or "." would mean the skill folder itself, and ".." its parent. The three
    // functions refuse the same names but word it differently: the first leaves the name out of
    // its message, the others quote it.
    for (const std::string& name : names) {
        EXPECT_EQ(delete_custom_skill(t.home, name).error(), "自定义技能不存在") << name;
        EXPECT_EQ(delete_custom_skill_by_name(t.home, name).error(), "自定义技能 '" + name + "' 不存在")
            << name;
        EXPECT_EQ(delete_builtin_skill(t.home, name).error(), "内置技能 '" + name + "' 不存在") << name;
    }
    EXPECT_EQ(read_file(sentinel / "keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(t.custom() / "a"));
    EXPECT_TRUE(fs::exists(t.custom() / "folder/SKILL.md"));
    EXPECT_EQ(t.names_in(t.custom() / "custom_skills_meta.json").size(), 3u);
}

TEST(SkillDeletion, PlainFileFailsInTheRemovalStepAndLinksGoAlone) {
    DeletionTree t;
    // "other" here and "kept" below also have metadata entries. Those must survive, which shows
    // that a failed removal ends the call before any list is changed.
    write_file(t.custom() / "other", "a plain file where a folder belongs");
    const std::string meta = read_file(t.custom() / "custom_skills_meta.json");
    EXPECT_EQ(delete_custom_skill(t.home, "other").error(), "删除技能失败: Not a directory");
    EXPECT_EQ(delete_custom_skill_by_name(t.home, "other").error(), "删除技能目录失败: Not a directory");
    write_file(t.builtin() / "kept", "file");
    EXPECT_EQ(delete_builtin_skill(t.home, "kept").error(), "删除技能目录失败: Not a directory");
    EXPECT_EQ(read_file(t.custom() / "custom_skills_meta.json"), meta);
    EXPECT_EQ(t.names_in(t.builtin() / "cloud_market_skills.json").size(), 3u);

    // A linked skill folder loses the link; its target stays whole.
    const fs::path target = t.env.root() / "real-skill";
    write_file(target / "SKILL.md", skill_md("linked", "d"));
    fs::create_symlink(target, t.custom() / "linked");
    skills_test::CapturedStdout out;
    ASSERT_TRUE(delete_custom_skill_by_name(t.home, "linked").has_value());
    // symlink_status looks at the link itself; a plain exists() follows it and would also answer
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.custom() / "linked")));
    EXPECT_EQ(read_file(target / "SKILL.md"), skill_md("linked", "d"));
}

}  // namespace
}  // namespace tarnwick::skills
