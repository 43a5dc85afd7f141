#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "framework/facilities/fs_facility.hpp"
#include "support/facility_harness.hpp"
#include "support/temp_env.hpp"

namespace {

using nlohmann::json;

json binary(const std::string& bytes) {
    return json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(FsFacility, WritesReadsListsAndRemoves) {
    test_support::TempEnv env;
    test_support::FacilityHarness fs(framework::make_fs_facility());
    const std::string folder = (env.documents() / "工作 文件夹" / "nested").string();

    ASSERT_TRUE(fs.call("mkdir", {{"path", folder}, {"recursive", true}}).ok);
    const std::string bytes_path = folder + "/data.bin";
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
    ASSERT_TRUE(fs.call("write_file", {{"path", bytes_path}, {"contents", binary(all_bytes)}}).ok);
    const auto read = fs.call("read_file", {{"path", bytes_path}});
    ASSERT_TRUE(read.ok && read.value.is_binary());
    EXPECT_EQ(std::string(read.value.get_binary().begin(), read.value.get_binary().end()), all_bytes);

    // write_file truncates what was there.
    ASSERT_TRUE(fs.call("write_file", {{"path", bytes_path}, {"contents", binary("ab")}}).ok);
    EXPECT_EQ(fs.call("stat", {{"path", bytes_path}}).value["size"], 2);

    const std::string text_path = folder + "/说明.md";
    ASSERT_TRUE(fs.call("write_text_file", {{"path", text_path}, {"contents", "# 标题\n"}}).ok);
    EXPECT_EQ(fs.call("read_text_file", {{"path", text_path}}).value, "# 标题\n");
    std::filesystem::create_symlink(text_path, folder + "/link.md");

    const auto stat = fs.call("stat", {{"path", folder + "/link.md"}});
    ASSERT_TRUE(stat.ok);
    EXPECT_EQ(stat.value["isFile"], true);
    EXPECT_EQ(stat.value["isDirectory"], false);
    EXPECT_EQ(stat.value["isSymlink"], true);
    EXPECT_EQ(stat.value["size"], std::string("# 标题\n").size());
    EXPECT_TRUE(stat.value["mtime"].is_number_integer());

    auto listing = fs.call("read_dir", {{"path", folder}});
    ASSERT_TRUE(listing.ok);
    std::map<std::string, json> by_name;
    for (const auto& entry : listing.value) by_name[entry["name"]] = entry;
    ASSERT_EQ(by_name.size(), 3u);
    EXPECT_EQ(by_name["data.bin"]["isFile"], true);
    EXPECT_EQ(by_name["link.md"]["isSymlink"], true);
    EXPECT_TRUE(
        fs.call("read_dir", {{"path", (env.documents() / "工作 文件夹").string()}}).value[0]["isDirectory"]);

    EXPECT_EQ(fs.call("exists", {{"path", text_path}}).value, true);
    const auto not_empty = fs.call("remove", {{"path", folder}});
    EXPECT_FALSE(not_empty.ok);
    EXPECT_EQ(not_empty.value, "failed to remove '" + folder + "': Directory not empty");
    ASSERT_TRUE(fs.call("remove", {{"path", folder}, {"recursive", true}}).ok);
    EXPECT_EQ(fs.call("exists", {{"path", text_path}}).value, false);
}

TEST(FsFacility, FailuresNameTheOperationPathAndSystemError) {
    test_support::TempEnv env;
    test_support::FacilityHarness fs(framework::make_fs_facility());
    const std::string missing = (env.home() / "missing.txt").string();
    const std::string existing = env.home().string();
    struct Case {
        std::string command;
        json body;
        std::string error;
    };
    const std::vector<Case> cases{
        {"read_file", {{"path", missing}}, "failed to read '" + missing + "': No such file or directory"},
        {"read_text_file",
         {{"path", missing}},
         "failed to read '" + missing + "': No such file or directory"},
        {"stat", {{"path", missing}}, "failed to stat '" + missing + "': No such file or directory"},
        {"read_dir",
         {{"path", missing}},
         "failed to read directory '" + missing + "': No such file or directory"},
        {"remove", {{"path", missing}}, "failed to remove '" + missing + "': No such file or directory"},
        {"remove",
         {{"path", missing}, {"recursive", true}},
         "failed to remove '" + missing + "': No such file or directory"},
        {"mkdir", {{"path", existing}}, "failed to create directory '" + existing + "': File exists"},
        {"write_text_file",
         {{"path", missing + "/x"}, {"contents", "a"}},
         "failed to write '" + missing + "/x': No such file or directory"},
        // Arguments are read as strictly as the shell's commands read theirs.
        {"write_file",
         {{"path", missing}},
         "invalid args `contents` for command `plugin:fs|write_file`: command plugin:fs|write_file missing "
         "required key contents"},
        {"write_text_file",
         {{"path", missing}, {"contents", json::array({1})}},
         "invalid args `contents` for command `plugin:fs|write_text_file`: invalid type: array, expected a "
         "string"},
        {"read_file",
         {{"path", 5}},
         "invalid args `path` for command `plugin:fs|read_file`: invalid type: number, expected a string"},
        {"mkdir",
         {{"path", existing}, {"recursive", "yes"}},
         "invalid args `recursive` for command `plugin:fs|mkdir`: invalid type: string, expected a boolean"},
    };
    for (const auto& c : cases) {
        const auto answer = fs.call(c.command, c.body);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.value, c.error) << c.command;
    }
    EXPECT_EQ(fs.call("exists", {{"path", missing}}).value, false);
}

TEST(FsFacility, TextIsDecodedAsThePageDecodesIt) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases{
        {"plain", "plain"},
        {"\xEF\xBB\xBFwith bom", "with bom"},
        {"中文", "中文"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"a\xE4\xB8", "a" + r},  // a truncated sequence is one replacement
        {"\xE4\xB8"
         "x",
         r + "x"},
        {"\xC0\xAF", r + r},          // overlong forms are not a sequence at all
        {"\xED\xA0\x80", r + r + r},  // nor are surrogates
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", r + r + r + r},
    };
    for (const auto& c : cases) EXPECT_EQ(framework::decode_utf8_like_page(c.bytes), c.text) << c.bytes;
}

}  // namespace
