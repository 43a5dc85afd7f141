/*
 * Drives the file-system facility through a harness, calling commands by name with JSON arguments,
 * and compares the answers with what is found on disk. The first tests cover plain use, both
 * listing forms and the error texts. The later ones cover overwrites: a file with one name is
 * replaced by way of a temporary beside it, one with several names is written in place. A
 * temporary left by a killed writer goes once it is old, at the next write of that file or the
 * next start with the same options. The last test checks text decoding alone.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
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

// Makes a json binary value rather than a string, since bytes such as 0xFF are not valid UTF-8 and
// a json string could not be dumped with them.
json binary(const std::string& bytes) {
    return json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(FsFacility, WritesReadsListsAndRemoves) {
    test_support::TempEnv env;
    test_support::FacilityHarness fs(framework::make_fs_facility());
    // Two levels are missing here, so mkdir needs recursive; the space and the Chinese characters
    // check that paths pass through unchanged.
    const std::string folder = (env.documents() / "工作 文件夹" / "nested").string();

    ASSERT_TRUE(fs.call("mkdir", {{"path", folder}, {"recursive", true}}).ok);
    const std::string bytes_path = folder + "/data.bin";
    std::string all_bytes;
    // Every byte value occurs once, including zero, line ends and bytes that are not valid UTF-8,
    // so any text conversion on the way would show up.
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

    // stat looks through the link for kind and size yet still reports the link itself, so isFile
    // and isSymlink are both true. The size is that of the text, 9 bytes in UTF-8, not the length
    // of the link's target path. A listing differs: there a link has isFile false.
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
    // Keyed by name because a directory yields its entries in no fixed order.
    for (const auto& entry : listing.value) by_name[entry["name"]] = entry;
    ASSERT_EQ(by_name.size(), 3u);
    EXPECT_EQ(by_name["data.bin"]["isFile"], true);
    EXPECT_EQ(by_name["link.md"]["isSymlink"], true);
    // "nested" is the only entry of this folder, so index 0 is certain to be it.
    EXPECT_TRUE(
        fs.call("read_dir", {{"path", (env.documents() / "工作 文件夹").string()}}).value[0]["isDirectory"]);

    EXPECT_EQ(fs.call("exists", {{"path", text_path}}).value, true);
    // Without recursive, a folder that still has entries must be refused with the system's own
    // reason; only the second call, with recursive, may delete the contents.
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
    // A pipe is neither folder, file nor link, so its entry is expected with all three flags
    // false.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    const auto listing = fs.call("read_dir", {{"path", folder.string()}});
    ASSERT_TRUE(listing.ok) << listing.value;
    // The page reads the reply text: its entries in any order, their members in this one.
    const auto reply = framework::OrderedJson::parse(listing.reply);
    std::vector<std::string> entries;
    for (const auto& entry : reply.at("v")) entries.push_back(entry.dump());
    std::sort(entries.begin(), entries.end());
    // Builds the exact text of an entry, so the order of its members is compared too; a plain json
    // object sorts its keys and would hide a change. The name is passed as finished JSON, with its
    // quotes and escapes.
    const auto entry = [](bool directory, bool file, bool link, const std::string& name) {
        return fmt::format(R"({{"isDirectory":{},"isFile":{},"isSymlink":{},"name":{}}})", directory, file,
                           link, name);
    };
    // The invalid byte 0xFF in a name arrives as the replacement character, EF BF BD in UTF-8.
    // Links are not followed here: the one to "sub" is not reported as a directory.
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

// The compact listing, read as the page reads it: the one text split at "/", each entry a kind
// letter and the name. It must give the entries of the full listing, whatever the names hold.
TEST(FsFacility, ACompactListingGivesTheEntriesOfTheFullOne) {
    test_support::TempEnv env;
    test_support::FacilityHarness fs(framework::make_fs_facility());
    const std::filesystem::path folder = env.documents() / "hostile";
    std::filesystem::create_directories(folder / "sub\nfolder");
    // Names that could upset the splitting or the JSON text: line breaks, quotes, invalid UTF-8,
    // and 255 bytes, the usual limit for one name. A slash cannot occur in a file name, which is
    // what makes it usable as the end mark. "\x01" and "control" are separate literals because the
    // c would otherwise be read as another hex digit.
    const std::vector<std::string> names{"line\nbreak.txt",
                                         "tab\there",
                                         "quote\"and\\back",
                                         "bad\xFF\xFE.txt",
                                         std::string(255, 'n'),
                                         "\x01"
                                         "control",
                                         " spaced ",
                                         "名字.md",
                                         "f"};
    for (const auto& name : names) std::ofstream(folder / name) << "x";
    std::filesystem::create_symlink(folder / "sub\nfolder", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    const auto full = fs.call("read_dir", {{"path", folder.string()}});
    const auto compact = fs.call("read_dir", {{"path", folder.string()}, {"compact", true}});
    ASSERT_TRUE(full.ok && compact.ok) << compact.value;
    const auto reply = framework::OrderedJson::parse(compact.reply);
    ASSERT_TRUE(reply.at("v").is_string());
    const std::string text = reply.at("v").get<std::string>();
    ASSERT_FALSE(text.empty());
    // The slash ends every entry, including the last. The loop below drops anything after the
    // final slash, so without this check a cut-off entry would go unnoticed.
    ASSERT_EQ(text.back(), '/');
    std::vector<std::string> from_compact;
    // For the text "ff/lab/" the first pass takes "ff", a file named f, and the second takes
    // "lab", a link named ab; then find returns npos and the loop ends.
    for (std::size_t start = 0, end = text.find('/'); end != std::string::npos;
         start = end + 1, end = text.find('/', start)) {
        const std::string entry = text.substr(start, end - start);
        // The shortest possible entry is a kind letter and a one-byte name, which the file "f"
        // provides.
        ASSERT_GE(entry.size(), 2u) << entry;
        const char kind = entry[0];
        // Both listings are brought to the same form, three flags and the name. A kind letter
        // other than d, f or l gives three times false, which matches the pipe in the full
        // listing.
        from_compact.push_back(
            fmt::format("{} {} {} {}", kind == 'd', kind == 'f', kind == 'l', entry.substr(1)));
    }
    std::vector<std::string> from_full;
    for (const auto& entry : full.value)
        from_full.push_back(fmt::format("{} {} {} {}", entry["isDirectory"].get<bool>(),
                                        entry["isFile"].get<bool>(), entry["isSymlink"].get<bool>(),
                                        entry["name"].get<std::string>()));
    std::sort(from_compact.begin(), from_compact.end());
    std::sort(from_full.begin(), from_full.end());
    // Nine files, the folder, the link and the pipe. The fixed number also catches an entry that
    // both listings leave out.
    EXPECT_EQ(from_compact.size(), 12u);
    EXPECT_EQ(from_compact, from_full);

    // An empty folder gives an empty string without any slash, so the reader finds no entry at
    // all.
    std::filesystem::create_directories(folder / "empty");
    EXPECT_EQ(fs.call("read_dir", {{"path", (folder / "empty").string()}, {"compact", true}}).reply,
              R"({"ok":true,"v":""})");
    // A value that is not a boolean is refused, not taken as true.
    const auto refused = fs.call("read_dir", {{"path", folder.string()}, {"compact", "yes"}});
    EXPECT_FALSE(refused.ok);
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
    // A recursive remove of a missing path must fail as the plain one does, although
    // std::filesystem::remove_all reports no error there. In the last case the folder exists
    // already, yet the answer is about the argument: arguments are checked before the disk is
    // touched.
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
    // For exists a missing path is an ordinary answer, false, and not a failure.
    EXPECT_EQ(fs.call("exists", {{"path", missing}}).value, false);
}

// Follows links and keeps the permission bits together with set-user-id, set-group-id and sticky;
// the mask 07777 cuts off the file type. A path that cannot be read gives 0, which matches none of
// the modes expected in these tests.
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
    // 0640 differs both from the 0644 of a plain create under a umask of 022 and from the 0600 of
    // a mkstemp file, so a mode that was not carried over is noticed.
    ASSERT_TRUE(common::atomic_write(file, "old", 0640));
    ASSERT_TRUE(fs.call("write_text_file", {{"path", file.string()}, {"contents", "new"}}).ok);
    EXPECT_EQ(common::read_file(file).value(), "new");
    EXPECT_EQ(mode_of(file), 0640u);

    // Through a link the file it names is replaced; the link stays a link.
    const auto link = folder / "link.json";
    std::filesystem::create_symlink(file, link);
    ASSERT_TRUE(fs.call("write_file", {{"path", link.string()}, {"contents", binary("through")}}).ok);
    // Renaming a temporary onto the link's own path would have turned the link into a regular file
    // and left its target with the old content.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(common::read_file(file).value(), "through");
    EXPECT_EQ(mode_of(file), 0640u);

    // A new file gets what a plain create gives it.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const auto fresh = folder / "fresh.bin";
    ASSERT_TRUE(fs.call("write_file", {{"path", fresh.string()}, {"contents", binary("x")}}).ok);
    // The mask can only be read by setting it, so the two calls above set one and put the old one
    // back. With a mask of 022 the expected mode is 0644.
    EXPECT_EQ(mode_of(fresh), 0666u & ~mask);

    // Listing the whole folder catches a leftover under any name, not only under the pattern that
    // temporaries_of looks for.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fresh.bin", "link.json", "private.json"}))
        << "no temporary left";
}

// The temporaries beside `target` that its writes make.
std::vector<std::filesystem::path> temporaries_of(const std::filesystem::path& target) {
    // rfind with position 0 tests for a prefix: for a.txt, names that begin with
    // ".a.txt.tarnwick-tmp-" are found. A folder that cannot be opened gives an empty result.
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error))
        if (entry.path().filename().string().rfind("." + target.filename().string() + ".tarnwick-tmp-", 0) ==
            0)
            found.push_back(entry.path());
    return found;
}

// Sets access and modification time back, so the tests need not wait for a file to become old.
// With AT_SYMLINK_NOFOLLOW a link would be aged itself and not its target.
void age(const std::filesystem::path& path, int seconds) {
    const timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Whether a write of the file is under way: the file is shorter than whole, or a temporary
// beside it is being filled.
bool write_under_way(const std::filesystem::path& target, std::uintmax_t whole) {
    std::error_code error;
    // A missing target sets the error and does not count as a write; the temporaries then decide.
    const auto size = std::filesystem::file_size(target, error);
    if (!error && size != whole) return true;
    // A temporary can be renamed away between the listing and the size query. file_size then
    // returns the largest possible value, so the error has to be checked as well, or the vanished
    // file would count as being filled.
    for (const auto& temporary : temporaries_of(target))
        if (std::filesystem::file_size(temporary, error) > 0 && !error) return true;
    return false;
}

// A writer killed in the middle of an overwrite leaves one whole version of the file, and what
// it left beside it goes at the next write of that file or, once old, at the next start.
TEST(FsFacility, AWriterKilledDuringAnOverwriteLeavesTheOldOrTheNewContentAndNoTemporaryForLong) {
    test_support::TempEnv env;
    const auto target = env.documents() / "download.bin";
    // The writer that gets killed and the facilities started after it share this path; it is how a
    // new start can know of a folder that an earlier run wrote to.
    const framework::FsFacilityOptions options{env.data_home() / "fs" / "written-folders"};
    std::filesystem::create_directories(target.parent_path());
    // 64 MiB, or 67108864 bytes, makes a write last long enough to be caught in the middle. Old
    // and new content have the same length, so a shorter target means an unfinished write.
    constexpr std::size_t size = std::size_t{64} << 20;
    const std::string old_content(size, 'o');
    const std::string new_content(size, 'n');
    const json overwrite = {{"path", target.string()}, {"contents", binary(new_content)}};
    // Each kill is followed by one of the two clean-ups, in turn; a kill that came just after a
    // rename left nothing to clean and is tried again.
    int left_behind[2] = {0, 0};
    // Runs until both clean-ups have been seen twice, but for at most 16 rounds, since whether a
    // kill leaves a temporary depends on timing.
    for (int round = 0; round < 16 && (left_behind[0] < 2 || left_behind[1] < 2); ++round) {
        // Starts from an empty folder, so a temporary found after the kill belongs to this round.
        for (const auto& entry : std::filesystem::directory_iterator(target.parent_path()))
            std::filesystem::remove(entry.path());
        ASSERT_TRUE(common::atomic_write(target, old_content));
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // The child overwrites the file again and again until it is killed.
            test_support::FacilityHarness fs(framework::make_fs_facility(options));
            // The child must never return into the test runner, so it loops until it is killed, or
            // leaves by _exit when a write fails, which skips the exit handlers copied from the
            // parent.
            for (;;)
                if (!fs.call("write_file", overwrite).ok) ::_exit(1);
        }
        // Killed as soon as a write is seen under way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls without sleeping, because a pause could miss the write. The deadline keeps the
        // test from hanging when no write is ever seen.
        while (!write_under_way(target, size) && std::chrono::steady_clock::now() < deadline) {
        }
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        // A child that left by _exit(1) after a failed write was not ended by a signal, and is
        // reported here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

        const auto content = common::read_file(target);
        ASSERT_TRUE(content) << content.error();
        EXPECT_EQ(content->size(), size) << "round " << round;
        // The size alone would accept a mix of both letters; only comparing the whole content
        // shows that no part of the other version got in.
        EXPECT_TRUE(*content == old_content || *content == new_content) << "round " << round;

        const auto left = temporaries_of(target);
        if (left.empty()) continue;
        ASSERT_EQ(left.size(), 1u);
        // The sum goes up by one with each leftover, so the ways alternate 0, 1, 0, 1, and four
        // rounds with a leftover end the loop.
        const int way = (left_behind[0] + left_behind[1]) % 2;
        ++left_behind[way];
        if (way == 0) {
            // The next writes of the same file, in a run started at once: too young for the
            // start's sweep and for a write; once old, the next write of that file removes it.
            test_support::FacilityHarness fs(framework::make_fs_facility(options));
            EXPECT_EQ(temporaries_of(target).size(), 1u) << "a young temporary outlives the start";
            ASSERT_TRUE(fs.call("write_file", overwrite).ok);
            // Exactly one remains, the killed writer's: the write that has just finished leaves
            // none of its own.
            EXPECT_EQ(temporaries_of(target).size(), 1u) << "a young temporary outlives a write";
            age(left[0], 120);
            ASSERT_TRUE(fs.call("write_file", overwrite).ok);
            EXPECT_EQ(*common::read_file(target), new_content);
        } else {
            // No write of that file: the next start removes it once it is old.
            age(left[0], 120);
            // Making the facility is the start that sweeps; nothing is called on it, so the
            // clean-up checked below cannot come from a write.
            test_support::FacilityHarness fs(framework::make_fs_facility(options));
        }
        EXPECT_TRUE(temporaries_of(target).empty()) << "round " << round << ", clean-up " << way;
    }
    // Asks for less than the loop aims at, since kills that leave nothing behind can use up
    // rounds. Without any leftover a clean-up would have gone untested.
    EXPECT_GE(left_behind[0], 1);
    EXPECT_GE(left_behind[1], 1);
}

// Only what a write of ours made is ever removed: a look-alike name made by another program, or
// by the user, stays at the next write and at the next start, however old, and so does what a
// folder swapped for a link leads to.
TEST(FsFacility, CleanUpsNeverRemoveWhatTheFacilityDidNotMake) {
    test_support::TempEnv env;
    namespace fs = std::filesystem;
    const framework::FsFacilityOptions options{env.data_home() / "fs" / "written-folders"};
    const fs::path dir = env.documents() / "notes";
    const fs::path victim = env.documents() / "victim";
    fs::create_directories(dir);
    fs::create_directories(victim);
    // Some names carry another marker, one lacks the leading dot, and ".a.txt.tarnwick-tmp-Ab3xZ9"
    // has the very prefix that temporaries of a.txt have. It must stay as well, so a matching name
    // and a high age together are not enough to remove a file.
    const char* look_alikes[] = {
        ".notes.tmp-backup",          ".bashrc.tmp-202401",     ".x.tmp-abcdef",
        ".a.txt.tmp-mydata",          ".a.txt.tmp-Ab3xZ9",      ".a.txt.tarnwick-tmp-Ab3xZ9",
        ".a.txt.tarnwick-tmp-mydata", ".x.tarnwick-tmp-abcdef", "a.txt.tarnwick-tmp-Ab3xZ9",
    };
    // Ageing has to follow the write, which sets the times to now. The 120 seconds used below are
    // the age at which real leftovers are removed in the test before.
    const auto lay_out = [&](const fs::path& folder, int seconds) {
        for (const char* name : look_alikes) {
            ASSERT_TRUE(common::atomic_write(folder / name, "the user's own"));
            age(folder / name, seconds);
        }
    };
    // A removed file reads as an empty string through value_or and so fails the comparison, with
    // its name in the message.
    const auto all_kept = [&](const fs::path& folder, const char* when) {
        for (const char* name : look_alikes)
            EXPECT_EQ(common::read_file(folder / name).value_or(""), "the user's own")
                << when << ": " << name;
    };
    {
        test_support::FacilityHarness facility(framework::make_fs_facility(options));
        // Laid out before the first write, so both writes of a.txt and the later start meet files
        // that are already old.
        lay_out(dir, 120);
        ASSERT_TRUE(
            facility.call("write_text_file", {{"path", (dir / "a.txt").string()}, {"contents", "1"}}).ok);
        // One made seconds ago, at the next write of the file it names.
        ASSERT_TRUE(common::atomic_write(dir / ".a.txt.tarnwick-tmp-fresh1", "the user's own"));
        ASSERT_TRUE(
            facility.call("write_text_file", {{"path", (dir / "a.txt").string()}, {"contents", "2"}}).ok);
        EXPECT_EQ(*common::read_file(dir / ".a.txt.tarnwick-tmp-fresh1"), "the user's own");
        all_kept(dir, "at the next write");
    }
    { test_support::FacilityHarness facility(framework::make_fs_facility(options)); }
    // The block above only makes a facility and ends it again, so a file missing now was taken by
    // the sweep at the start.
    all_kept(dir, "at the next start");

    // The folder written to becomes a link to another one: nothing is looked for through it.
    fs::rename(dir, env.documents() / "notes.moved");
    // The path that was written to earlier still exists but now leads to victim, so a sweep that
    // followed it would reach files in a folder the facility never wrote to.
    fs::create_symlink(victim, dir);
    lay_out(victim, 120);
    ASSERT_TRUE(common::atomic_write(victim / ".photo.jpg.tmp-abcdef", "a photo"));
    age(victim / ".photo.jpg.tmp-abcdef", 120);
    { test_support::FacilityHarness facility(framework::make_fs_facility(options)); }
    all_kept(victim, "through a link, at the next start");
    EXPECT_EQ(*common::read_file(victim / ".photo.jpg.tmp-abcdef"), "a photo");
}

// A file with several names is written in place, so every name sees the new content; the
// set-user-id and set-group-id bits never carry over to new content.
TEST(FsFacility, AWriteReachesEveryNameOfTheFileAndDropsItsPrivilegeBits) {
    test_support::TempEnv env;
    namespace fs = std::filesystem;
    test_support::FacilityHarness facility(framework::make_fs_facility());
    fs::create_directories(env.documents());
    struct Case {
        const char* name;
        bool second_name;
        mode_t mode;
        mode_t mode_after;
    };
    // A file with one name is replaced and one with two is written in place, and both ways must
    // drop the special bits: 04755 becomes 0755, 02750 becomes 0750 and 06755 becomes 0755. The
    // mode 0640 has none of them and stays as it is.
    const Case cases[] = {
        {"one name, set-user-id", false, 04755, 0755},
        {"one name, set-group-id", false, 02750, 0750},
        {"two names", true, 0640, 0640},
        {"two names, both bits", true, 06755, 0755},
    };
    for (const auto& c : cases) {
        const fs::path file = env.documents() / "tool";
        const fs::path other = env.documents() / "tool-other-name";
        // Both names go before each case: create_hard_link fails if its new name exists, and a
        // second name left over would turn a one-name case into a two-name one.
        fs::remove(file);
        fs::remove(other);
        ASSERT_TRUE(common::atomic_write(file, "old"));
        // Set by chmod, which the umask does not affect, so the file has exactly the listed mode
        // before the write.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.second_name) fs::create_hard_link(file, other);
        ASSERT_TRUE(facility.call("write_file", {{"path", file.string()}, {"contents", binary("new")}}).ok)
            << c.name;
        EXPECT_EQ(*common::read_file(file), "new") << c.name;
        EXPECT_EQ(mode_of(file), c.mode_after) << c.name;
        if (c.second_name) {
            EXPECT_EQ(*common::read_file(other), "new") << c.name;
            // Equal content could also come from two separate files; equivalent shows that both
            // names still lead to the same one.
            EXPECT_TRUE(fs::equivalent(file, other)) << c.name;
        }
        EXPECT_TRUE(temporaries_of(file).empty()) << c.name;
    }
}

TEST(FsFacility, TextIsDecodedAsThePageDecodesIt) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The replacement character U+FFFD in UTF-8; the number of times it appears is what most of
    // the malformed cases are about.
    const std::string r = "\xEF\xBF\xBD";
    // E4 B8 is a valid beginning of a three-byte sequence, so the two bytes together give one
    // replacement. ED A0 80 gives three, because A0 may not follow ED and each byte is then wrong
    // by itself. F4 90 80 80 would lie above U+10FFFF and gives four in the same way. A byte order
    // mark at the start is dropped.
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
