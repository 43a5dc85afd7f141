// Market installs against a loopback server, and the two questions about recorded market skills.

#include "skills/cloud_market.hpp"
#include "package_server.hpp"
#include "package_support.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_records.hpp"

namespace {

using namespace skills_test;
namespace skills = tarnwick::skills;

// Gives each test its own home and loopback server. `serve` publishes a package and returns its
// address, `install` sends that address through the code under test, and `records` reads back what
// was stored.
class CloudMarket : public testing::Test {
  protected:
    // Serves a package made of `files` (relative path -> bytes) at /<name>.zip.
    std::string serve(const std::string& name, const std::map<std::string, std::string>& files) {
        const fs::path folder = m_home.env.root() / "packages" / name;
        for (const auto& [path, bytes] : files) write_file(folder / path, bytes);
        // The archive lies beside the packed folder, not in it, so it cannot end up inside itself.
        const fs::path archive = m_home.env.root() / "packages" / (name + ".zip");
        zip_folder(folder, archive);
        m_server.on("/" + name + ".zip", PackageServer::body(read_file(archive)));
        return m_server.url("/" + name + ".zip");
    }

    // Version, source and author are the same for all installs, so tests vary only the id, the
    // name and the address. The name is just the caller's claim; the package's front matter
    // decides the final one.
    common::status install(const std::string& id, const std::string& name, const std::string& address) {
        return skills::download_and_install_skill(m_home.home,
                                                  {id, name, "1.2", address, "OFFICIAL", "maker"});
    }

    // Pairs of id and name in stored order. The loaded value is used unchecked, so call this only
    // when the records can be read.
    std::vector<std::pair<std::string, std::string>> records() {
        std::vector<std::pair<std::string, std::string>> out;
        const auto market = skills::load_cloud_market_skills(m_home.home);
        for (const auto& entry : market->skills) out.emplace_back(entry.id, entry.name);
        return out;
    }

    SkillsHome m_home;
    PackageServer m_server;
};

using Records = std::vector<std::pair<std::string, std::string>>;

// The folder and the record take the front matter's name: "argument-name" appears only in the
// download line. A single wrapping folder such as `inner` is dropped, so `inner/f.txt` lands
// directly in `nested-skill`.
TEST_F(CloudMarket, InstallsFromTheTopOrOneFolderDownUnderTheFrontMatterName) {
    const std::string top = serve("top", {{"SKILL.md", skill_md("top-skill", "t")}, {"x.txt", "x"}});
    const std::string nested =
        serve("nested", {{"inner/SKILL.md", skill_md("nested-skill", "n")}, {"inner/f.txt", "f"}});
    CapturedStdout out;
    ASSERT_TRUE(install("id-1", "argument-name", top));
    const std::string lines = out.take();
    // Compared as a whole, so a first install must not print the line about removing an existing
    // folder.
    EXPECT_EQ(lines, "[skills] 下载技能: argument-name from " + top +
                         "\n[skills] 实际 skill name: top-skill\n"
                         "[skills] 新增技能元数据\n[skills] 技能安装完成\n");
    ASSERT_TRUE(install("id-2", "nested", nested));
    EXPECT_EQ(read_file(m_home.builtin() / "top-skill/x.txt"), "x");
    EXPECT_EQ(read_file(m_home.builtin() / "nested-skill/f.txt"), "f");
    EXPECT_FALSE(fs::exists(m_home.builtin() / "nested-skill/inner"));
    EXPECT_EQ(records(), (Records{{"id-1", "top-skill"}, {"id-2", "nested-skill"}}));
    EXPECT_TRUE(temp_items(m_home.env).empty());
}

// Three installs of one package walk through the matching order. "id-x" matches neither id nor
// name and is appended; "id-x" again matches by id; "id-y" is unknown, but "shared-name" matches,
// so that entry takes over the new id. Two records remain, not four.
TEST_F(CloudMarket, MergesByIdThenByNameElseAppends) {
    const std::string package = serve("p", {{"SKILL.md", skill_md("shared-name", "s")}});
    m_home.add_builtin("shared-name", "shared-name");  // a shipped folder of that name, without a record
    ASSERT_TRUE(
        skills::save_cloud_market_skills(m_home.home, {{"first", "first-skill", "1", "OFFICIAL", "a", 1}}));
    {
        CapturedStdout out;
        ASSERT_TRUE(install("id-x", "p", package));
        const std::string lines = out.take();
        // The shipped folder is replaced although no record mentions it: the folder is matched by
        // name on disk, separately from the records.
        EXPECT_NE(lines.find("[skills] 删除已存在的技能目录: shared-name\n"), std::string::npos);
        EXPECT_NE(lines.find("[skills] 新增技能元数据\n"), std::string::npos);
    }
    EXPECT_EQ(records(), (Records{{"first", "first-skill"}, {"id-x", "shared-name"}}));
    {
        CapturedStdout out;
        ASSERT_TRUE(install("id-x", "p", package));
        EXPECT_NE(out.take().find("[skills] 根据 id id-x 更新技能元数据\n"), std::string::npos);
    }
    {
        CapturedStdout out;
        ASSERT_TRUE(install("id-y", "p", package));
        EXPECT_NE(out.take().find("[skills] 根据 name shared-name 更新技能元数据\n"), std::string::npos);
    }
    EXPECT_EQ(records(), (Records{{"first", "first-skill"}, {"id-y", "shared-name"}}));
    // Index 1 is the entry that was appended and then updated in place. `auto` copies it out of
    // the temporary result, so it stays valid afterwards.
    const auto entry = skills::load_cloud_market_skills(m_home.home)->skills[1];
    EXPECT_EQ(entry.version, "1.2");
    EXPECT_EQ(entry.author, "maker");
    // The install stamps its own time, so only a lower bound can be tested; this one falls in 2001
    // when read as Unix seconds.
    EXPECT_GT(entry.updated_time, 1'000'000'000);
}

// Each row fails at a different point, from the download to the name check, and the temporary
// folder must be empty after every one.
TEST_F(CloudMarket, ProblemsRejectAndLeaveNoTemporaryItems) {
    // SKILL.md lies two folders down, one more than the search accepts.
    const std::string deep = serve("deep", {{"a/b/SKILL.md", skill_md("deep", "d")}});
    // Skill folders are named after the front matter, so this name would clash with the records
    // file. The last check of the test makes sure nothing of that name was created.
    const std::string reserved = serve("reserved", {{"SKILL.md", skill_md("cloud_market_skills.json", "r")}});
    // Getting the missing SKILL.md error, not an HTTP one, proves that the redirect was followed
    // to the `deep` package.
    m_server.on("/moved", PackageServer::redirect(deep));
    m_server.on("/missing", PackageServer::status(404, "Not Found"));
    m_server.on("/bomb", PackageServer::body(read_file(generated_zips() / "zeros_over_cap.zip")));
    const std::pair<std::string, std::string> rows[] = {
        {deep, "zip中未找到有效的技能（缺少SKILL.md）"},
        {m_server.url("/moved"), "zip中未找到有效的技能（缺少SKILL.md）"},
        {reserved, "技能名称 'cloud_market_skills.json' 是保留名称，请修改 SKILL.md 中的 name 字段"},
        {m_server.url("/missing"), "下载失败: HTTP 404 Not Found"},
        {m_server.url("/bomb"), "解压文件失败: 解压后总大小超过限制（最大 100MB）"},
    };
    for (const auto& [address, error] : rows) {
        SCOPED_TRACE(address);
        auto done = install("id", "pkg", address);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), error);
        EXPECT_TRUE(temp_items(m_home.env).empty());
    }
    EXPECT_FALSE(fs::exists(m_home.builtin() / "cloud_market_skills.json"));
}

// Asks whether a different market id already holds the name. The pair "a"/"x" is the skill itself
// and so no clash, "b"/"x" is one, "X" differs by case, and "y" exists only as a custom skill
// without a market record.
TEST_F(CloudMarket, NameExistsOnlyUnderAnotherRecordedId) {
    EXPECT_EQ(skills::skill_name_exists(m_home.home, "a", "x"), false);  // no file
    ASSERT_TRUE(skills::save_cloud_market_skills(m_home.home, {{"a", "x", "1", "OFFICIAL", "", 1}}));
    m_home.add_custom("y", "y");
    const std::tuple<const char*, const char*, bool> rows[] = {
        {"a", "x", false}, {"b", "x", true}, {"b", "X", false}, {"b", "y", false}};
    for (const auto& [id, name, answer] : rows)
        EXPECT_EQ(skills::skill_name_exists(m_home.home, id, name), answer) << id << name;
}

// Without a records file the answer is an empty list, not an error. Otherwise the stored order is
// kept: "m2" stays ahead of "m1", so nothing sorts by id or name.
TEST_F(CloudMarket, InstalledSkillsListInFileOrderWithEnablement) {
    EXPECT_EQ(*skills::compact_text(skills::to_json(*skills::get_installed_builtin_skills(m_home.home))),
              "[]");
    ASSERT_TRUE(skills::save_cloud_market_skills(m_home.home,
                                                 {{"m2", "second", "2.0", "USER_SHARE", "ann", 1700000002},
                                                  {"m1", "first", "1.0", "OFFICIAL", "bo", 1700000001}}));
    // These are the disabled skills. The prefix counts: `builtin:first` turns the first one off,
    // while `custom:second` leaves the market skill "second" enabled, which gives 0 and 1 in the
    // JSON.
    ASSERT_TRUE(skills::save_skills_config(m_home.home, {"builtin:first", "custom:second"}));
    EXPECT_EQ(
        *skills::compact_text(skills::to_json(*skills::get_installed_builtin_skills(m_home.home))),
        R"([{"id":"m2","name":"second","version":"2.0","source":"USER_SHARE","updated_time":1700000002,"is_enabled":1},)"
        R"({"id":"m1","name":"first","version":"1.0","source":"OFFICIAL","updated_time":1700000001,"is_enabled":0}])");
}

}  // namespace
