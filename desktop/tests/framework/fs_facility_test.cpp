#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/file_io.hpp"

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

TEST(FsFacility, AListingGivesEveryEntryItsKindWithTheMembersInTheirOrder) {
    test_support::TempEnv env;
    test_support::FacilityHarness fs(framework::make_fs_facility());
    const std::filesystem::path folder = env.documents() / "listed";
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "file.txt") << "x";
    std::ofstream(folder / "名字 \"q\" \\.md") << "x";
    std::ofstream(folder / "bad\xFF.txt") << "x";
    std::filesystem::create_symlink(folder / "sub", folder / "link-to-sub");
    std::filesystem::create_symlink(folder / "file.txt", folder / "link-to-file");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    const auto listing = fs.call("read_dir", {{"path", folder.string()}});
    ASSERT_TRUE(listing.ok) << listing.value;
    // The page reads the reply text: its entries in any order, their members in this one.
    const auto reply = framework::OrderedJson::parse(listing.reply);
    std::vector<std::string> entries;
    for (const auto& entry : reply.at("v")) entries.push_back(entry.dump());
    std::sort(entries.begin(), entries.end());
    const auto entry = [](bool directory, bool file, bool link, const std::string& name) {
        return fmt::format(R"({{"isDirectory":{},"isFile":{},"isSymlink":{},"name":{}}})", directory, file,
                           link, name);
    };
    std::vector<std::string> expected{
        entry(false, true, false, "\"bad\xEF\xBF\xBD.txt\""),
        entry(false, true, false, R"("file.txt")"),
        entry(false, false, true, R"("link-to-file")"),
        entry(false, false, true, R"("link-to-sub")"),
        entry(false, false, false, R"("pipe")"),
        entry(true, false, false, R"("sub")"),
        entry(false, true, false, R"("名字 \"q\" \\.md")"),
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(fs.call("read_dir", {{"path", (folder / "sub").string()}}).reply, R"({"ok":true,"v":[]})");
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

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(FsFacility, AnOverwriteReplacesTheFileWholeKeepingItsModeAndItsLinks) {
    test_support::TempEnv env;
    test_support::FacilityHarness fs(framework::make_fs_facility());
    const auto folder = env.documents();
    std::filesystem::create_directories(folder);

    const auto file = folder / "private.json";
    ASSERT_TRUE(common::atomic_write(file, "old", 0640));
    ASSERT_TRUE(fs.call("write_text_file", {{"path", file.string()}, {"contents", "new"}}).ok);
    EXPECT_EQ(common::read_file(file).value(), "new");
    EXPECT_EQ(mode_of(file), 0640u);

    // Through a link the file it names is replaced; the link stays a link.
    const auto link = folder / "link.json";
    std::filesystem::create_symlink(file, link);
    ASSERT_TRUE(fs.call("write_file", {{"path", link.string()}, {"contents", binary("through")}}).ok);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(common::read_file(file).value(), "through");
    EXPECT_EQ(mode_of(file), 0640u);

    // A new file gets what a plain create gives it.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const auto fresh = folder / "fresh.bin";
    ASSERT_TRUE(fs.call("write_file", {{"path", fresh.string()}, {"contents", binary("x")}}).ok);
    EXPECT_EQ(mode_of(fresh), 0666u & ~mask);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fresh.bin", "link.json", "private.json"}))
        << "no temporary left";
}

// Whether a write of the file is under way: the file is shorter than whole, or a temporary
// beside it is being filled.
bool write_under_way(const std::filesystem::path& target, std::uintmax_t whole) {
    std::error_code error;
    const auto size = std::filesystem::file_size(target, error);
    if (!error && size != whole) return true;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error))
        if (entry.path().filename().string().rfind("." + target.filename().string() + ".tmp-", 0) == 0)
            return true;
    return false;
}

// A writer killed in the middle of an overwrite leaves one whole version of the file.
TEST(FsFacility, AWriterKilledDuringAnOverwriteLeavesTheOldOrTheNewContent) {
    test_support::TempEnv env;
    const auto target = env.documents() / "download.bin";
    std::filesystem::create_directories(target.parent_path());
    constexpr std::size_t size = std::size_t{64} << 20;
    const std::string old_content(size, 'o');
    const std::string new_content(size, 'n');
    for (int round = 0; round < 5; ++round) {
        for (const auto& entry : std::filesystem::directory_iterator(target.parent_path()))
            std::filesystem::remove(entry.path());
        ASSERT_TRUE(common::atomic_write(target, old_content));
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // The child overwrites the file again and again until it is killed.
            test_support::FacilityHarness fs(framework::make_fs_facility());
            const json body = {{"path", target.string()}, {"contents", binary(new_content)}};
            for (;;)
                if (!fs.call("write_file", body).ok) ::_exit(1);
        }
        // Killed as soon as a write is seen under way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!write_under_way(target, size) && std::chrono::steady_clock::now() < deadline) {
        }
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

        const auto content = common::read_file(target);
        ASSERT_TRUE(content) << content.error();
        EXPECT_EQ(content->size(), size) << "round " << round;
        EXPECT_TRUE(*content == old_content || *content == new_content) << "round " << round;
    }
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
