/*
 * Checks how four JSON metadata files under the user's home folder are read, written and pruned,
 * and how the common helper removes a folder tree. Two table-driven tests walk the rows of
 * meta_files(), where loaders of different record types share one signature; the later tests call
 * the save and remove functions directly. Apart from the test without a home, they prepare real
 * files in a temporary home, make the call, then look at the result and the disk. Error texts are
 * compared literally, so a reworded message fails here too.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <functional>

#include "common/dir_tree.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_readers.hpp"
#include "skills/skill_tree.hpp"

namespace tarnwick::skills {
namespace {

using skills_test::read_file;
using skills_test::SkillsHome;
using skills_test::write_file;
namespace fs = std::filesystem;

// One metadata file: where it lies, how it is loaded, and its two failure prefixes.
struct MetaFile {
    std::string label;
    // A pointer to a member function, because the table is built apart from any SkillsHome; a test
    // binds it to its own home with (h.*file.folder)().
    fs::path (SkillsHome::*folder)() const;
    std::string file_name;
    std::function<common::result<std::string>(const UserHome&)> load;
    // Both prefixes end in a colon and a space, so appending the bare description gives the full
    // message.
    std::string read_failure;
    std::string parse_failure;
};

// Hides the record type: a loaded record becomes JSON text and an error keeps its text, so loaders
// of different record types fit in one vector.
template <class Record>
std::function<common::result<std::string>(const UserHome&)> loader(
    common::result<Record> (*load)(const UserHome&)) {
    return [load](const UserHome& home) -> common::result<std::string> {
        auto record = load(home);
        if (!record) return common::fail(record.error());
        // dump() without an indent writes no spaces, so an empty list shows up as the two
        // characters [] that the absent-file test looks for.
        return to_json(*record).dump();
    };
}

std::vector<MetaFile> meta_files() {
    return {
        {"skills_config", &SkillsHome::root, "skills_config.json", loader(load_skills_config),
         "读取配置文件失败: ", "解析配置文件失败: "},
        {"custom", &SkillsHome::custom, "custom_skills_meta.json", loader(load_custom_skills_meta),
         "读取自定义技能配置失败: ", "解析自定义技能配置失败: "},
        {"market", &SkillsHome::builtin, "cloud_market_skills.json", loader(load_cloud_market_skills),
         "读取云市场配置失败: ", "解析云市场配置失败: "},
        {"evolution", &SkillsHome::custom, "evolution_skills_meta.json", loader(load_evolution_skills_meta),
         "读取进化技能配置失败: ", "解析进化技能配置失败: "},
    };
}

TEST(SkillFiles, AbsentFilesReadEmptyAndCreateNothing) {
    SkillsHome h;
    for (const MetaFile& file : meta_files()) {
        auto text = file.load(h.home);
        ASSERT_TRUE(text.has_value()) << file.label << ": " << text.error();
        EXPECT_NE(text->find("[]"), std::string::npos) << file.label;
    }
    EXPECT_FALSE(fs::exists(h.env.home() / ".config/tarnwick"));

    // A plain file where a folder of the path belongs means the file is not there either.
    write_file(h.custom(), "not a folder");
    // Opening a path below a plain file fails with ENOTDIR instead of ENOENT; the loader has to
    // treat both as an absent file.
    EXPECT_TRUE(load_custom_skills_meta(h.home).has_value());
}

// Runs 4 files against 7 kinds of damage, 28 cases. If damage were read as an empty list, the next
// save would overwrite what is still on disk.
TEST(SkillFiles, DamagedOrUnreadableFilesAreErrorsNeverEmpty) {
    struct Damage {
        std::string label;
        std::function<void(const fs::path&)> make;
        // Bytes that are not UTF-8 count as a read failure, so this is false for them although the
        // file opens normally.
        bool parse;  // parse failure (else read failure)
        std::string description;
    };
    const std::vector<Damage> damages{
        {"zero bytes", [](const fs::path& p) { write_file(p, ""); }, true,
         "EOF while parsing a value at line 1 column 0"},
        {"whitespace", [](const fs::path& p) { write_file(p, " \n\r\n\t"); }, true,
         "EOF while parsing a value at line 3 column 1"},
        {"byte-order mark", [](const fs::path& p) { write_file(p, "\xEF\xBB\xBF{}"); }, true,
         "expected value at line 1 column 1"},
        {"trailing text",
         [](const fs::path& p) { write_file(p, "{\"disabled_skills\": [], \"skills\": []} x"); }, true,
         "trailing characters at line 1 column 39"},
        {"not UTF-8", [](const fs::path& p) { write_file(p, "{\"skills\": [\"\xFF\"]}"); }, false,
         "invalid UTF-8 data"},
        {"folder", [](const fs::path& p) { fs::create_directories(p); }, false, "Is a directory"},
        {"link loop",
         [](const fs::path& p) {
             // create_symlink does not make missing parents. The link's relative target is its own
             // name, so resolving it leads back to itself until the system gives up.
             fs::create_directories(p.parent_path());
             fs::create_symlink(p.filename(), p);
         },
         false, "Too many levels of symbolic links"},
    };
    for (const MetaFile& file : meta_files()) {
        for (const Damage& damage : damages) {
            SkillsHome h;
            // The inner parentheses are needed, as a call binds tighter than the .* operator.
            damage.make((h.*file.folder)() / file.file_name);
            auto text = file.load(h.home);
            ASSERT_FALSE(text.has_value()) << file.label << " / " << damage.label;
            EXPECT_EQ(text.error(),
                      (damage.parse ? file.parse_failure : file.read_failure) + damage.description)
                << file.label << " / " << damage.label;
        }
    }
}

TEST(SkillFiles, SavingCreatesParentsAndWritesExactText) {
    SkillsHome h;
    ASSERT_TRUE(save_skills_config(h.home, {}).has_value());
    EXPECT_EQ(read_file(h.root() / "skills_config.json"), "{\n  \"disabled_skills\": []\n}");

    ASSERT_TRUE(save_cloud_market_skills(h.home, {CloudMarketSkillMeta{"m", "名字", "1", "OFFICIAL", "", 3}})
                    .has_value());
    // Key order and the two-space indent are part of the expectation, and the Chinese name stands
    // as plain UTF-8, not as an escape.
    EXPECT_EQ(
        read_file(h.builtin() / "cloud_market_skills.json"),
        "{\n  \"skills\": [\n    {\n      \"id\": \"m\",\n      \"name\": \"名字\",\n      \"version\": "
        "\"1\",\n"
        "      \"source\": \"OFFICIAL\",\n      \"author\": \"\",\n      \"updated_time\": 3\n    }\n  ]\n}");
    auto back = load_cloud_market_skills(h.home);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->skills.at(0).name, "名字");

    ASSERT_TRUE(save_custom_skills_meta(h.home, {}).has_value());
    EXPECT_TRUE(fs::is_regular_file(h.custom() / "custom_skills_meta.json"));
}

// Loading tolerates both unknown keys. note is lost because just the list is handed to the save;
// extra, inside an entry, is lost with the typed record.
TEST(SkillFiles, UnknownKeysAreDroppedByTheNextWrite) {
    SkillsHome h;
    write_file(h.custom() / "custom_skills_meta.json",
               R"({"skills": [{"name": "a", "import_source": "MY_CREATE", "extra": [1]}], "note": "x"})");
    auto config = load_custom_skills_meta(h.home);
    ASSERT_TRUE(config.has_value());
    ASSERT_TRUE(save_custom_skills_meta(h.home, config->skills).has_value());
    const std::string text = read_file(h.custom() / "custom_skills_meta.json");
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("note"), std::string::npos);
    auto again = load_custom_skills_meta(h.home);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->skills.at(0).name, "a");
}

TEST(SkillFiles, FolderFailureWritesNothing) {
    SkillsHome h;
    // A file where the folder belongs makes creating the folder fail, so the save ends before any
    // metadata is written.
    write_file(h.custom(), "a plain file");
    EXPECT_EQ(save_custom_skills_meta(h.home, {}).error(), "创建自定义技能目录失败: File exists");
    EXPECT_EQ(read_file(h.custom()), "a plain file");

    SkillsHome g;
    write_file(g.builtin(), "x");
    EXPECT_EQ(save_cloud_market_skills(g.home, {}).error(), "创建配置目录失败: File exists");
}

TEST(SkillFiles, FailedWriteKeepsTargetAndLeavesNoTemporaryFile) {
    SkillsHome h;
    // A folder at the target's own name lets the parent folder be prepared and makes the later
    // write fail, which is the step under test.
    fs::create_directories(h.root() / "skills_config.json");
    EXPECT_EQ(save_skills_config(h.home, {"a"}).error(), "写入配置文件失败: Is a directory");
    fs::create_directories(h.custom() / "custom_skills_meta.json");
    EXPECT_EQ(save_custom_skills_meta(h.home, {}).error(), "写入配置失败: Is a directory");
    // Looks at the direct entries of both folders, where a leftover with .tmp in its name would
    // lie next to the target.
    for (const fs::path& folder : {h.root(), h.custom()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
        }
    }
}

TEST(SkillFiles, RemovalsByName) {
    SkillsHome h;
    // Nothing matches: the file keeps its bytes and time; an absent file stays absent.
    const std::string original = R"({"skills": [{"name": "A", "import_source": "MY_CREATE"}]})";
    write_file(h.custom() / "custom_skills_meta.json", original);
    struct stat before {};
    ASSERT_EQ(::stat((h.custom() / "custom_skills_meta.json").c_str(), &before), 0);
    // The stored name is A and matching is case-sensitive, so a matches nothing.
    ASSERT_TRUE(remove_custom_skills_meta(h.home, {"a"}).has_value());
    struct stat after {};
    ASSERT_EQ(::stat((h.custom() / "custom_skills_meta.json").c_str(), &after), 0);
    EXPECT_EQ(read_file(h.custom() / "custom_skills_meta.json"), original);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    // A rewrite within the same second would show in the nanoseconds alone.
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    ASSERT_TRUE(remove_evolution_skills_meta(h.home, {"a"}).has_value());
    EXPECT_FALSE(fs::exists(h.custom() / "evolution_skills_meta.json"));

    // Every duplicate goes, an entry differing in case stays, the rest keeps its order.
    write_file(h.custom() / "evolution_skills_meta.json",
               R"({"skills": [["x", 1, 1], ["b", 2, 2], ["X", 3, 3], ["x", 4, 4], ["c", 5, 5]]})");
    // Entries here are arrays whose first value is read as the name. Removing x takes those with 1
    // and 4 and leaves b, X and c.
    ASSERT_TRUE(remove_evolution_skills_meta(h.home, {"x"}).has_value());
    auto left = load_evolution_skills_meta(h.home);
    ASSERT_TRUE(left.has_value());
    std::vector<std::string> names;
    for (const auto& entry : left->skills) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "X", "c"}));

    // A file that cannot be read is reported, not replaced.
    write_file(h.custom() / "custom_skills_meta.json", "{");
    // The matching name does not matter: the list has to be parsed before an entry can be removed.
    EXPECT_EQ(remove_custom_skills_meta(h.home, {"A"}).error(),
              "解析自定义技能配置失败: EOF while parsing an object at line 1 column 1");
}

// A UserHome without a path makes all twelve calls fail with one text: folder lookups, loads,
// saves and removals.
TEST(SkillFiles, WithoutHomeEveryOperationRefuses) {
    const UserHome none{};
    const std::string text = "无法获取用户主目录";
    EXPECT_EQ(skills_root_dir(none).error(), text);
    EXPECT_EQ(builtin_skills_dir(none).error(), text);
    EXPECT_EQ(custom_skills_dir(none).error(), text);
    EXPECT_EQ(load_skills_config(none).error(), text);
    EXPECT_EQ(load_custom_skills_meta(none).error(), text);
    EXPECT_EQ(load_cloud_market_skills(none).error(), text);
    EXPECT_EQ(load_evolution_skills_meta(none).error(), text);
    EXPECT_EQ(save_skills_config(none, {}).error(), text);
    EXPECT_EQ(save_custom_skills_meta(none, {}).error(), text);
    EXPECT_EQ(save_cloud_market_skills(none, {}).error(), text);
    EXPECT_EQ(remove_custom_skills_meta(none, {"a"}).error(), text);
    EXPECT_EQ(remove_evolution_skills_meta(none, {"a"}).error(), text);
}

TEST(SkillFiles, HomeComesFromTheEnvironmentFirst) {
    test_support::TempEnv env;
    EXPECT_EQ(user_home().path, env.home());
    // nullopt takes HOME out of the environment. Just the presence of a path is checked then,
    // since its value depends on the account running the test.
    env.set("HOME", std::nullopt);
    // The account record still names a home folder.
    EXPECT_TRUE(user_home().path.has_value());
}

TEST(RemoveDirTree, RemovesFoldersAndLinksWithoutFollowingThem) {
    test_support::TempEnv env;
    const fs::path outside = env.root() / "outside";
    write_file(outside / "keep.txt", "keep");

    // A tree with links to a file and to a folder outside it.
    const fs::path tree = env.root() / "tree";
    write_file(tree / "a/b/c.txt", "c");
    fs::create_symlink(outside, tree / "a/to_folder");
    fs::create_symlink(outside / "keep.txt", tree / "a/b/to_file");
    fs::create_symlink("missing", tree / "dangling");
    ASSERT_TRUE(common::remove_dir_tree(tree).has_value());
    // symlink_status looks at the path itself; a plain exists() would follow a link and so call a
    // leftover dangling one absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

    // A link at the top goes as a link.
    const fs::path link = env.root() / "link";
    fs::create_symlink(outside, link);
    ASSERT_TRUE(common::remove_dir_tree(link).has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

    // A plain file is refused and stays.
    EXPECT_EQ(common::remove_dir_tree(outside / "keep.txt").error(), "Not a directory");
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
    // A missing tree is an error too, not a silent success.
    EXPECT_EQ(common::remove_dir_tree(env.root() / "absent").error(), "No such file or directory");
}

}  // namespace
}  // namespace tarnwick::skills
