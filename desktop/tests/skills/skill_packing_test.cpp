// Packing folders and skills into zip archives, read back by Python's zipfile and by our reader;
// upload files; and the package commands through the IPC table on the serial worker.

#include <algorithm>
#include <future>

#include "base/app_handle.hpp"
#include "base/async_runtime.hpp"
#include "base/command_table.hpp"
#include "base/serial_worker.hpp"
#include "commands/skill_package_commands.hpp"
#include "package_server.hpp"
#include "package_support.hpp"
#include "skills/skill_import_commands.hpp"
#include "skills/skill_packing.hpp"
#include "skills/zip/zip_extraction.hpp"
#include "support/no_window_application.hpp"

namespace {

using namespace skills_test;
namespace skills = tarnwick::skills;

// 2024-03-05 06:07:09 UTC; the zip time fields keep it as 06:07:08.
constexpr std::time_t packing_moment = 1709618829;

// What Python's zipfile reads: one line per entry.
std::string python_listing(const fs::path& archive) {
    // Script and output get names made from the archive's own, so they land beside it and listings
    // of different archives do not overwrite each other.
    const fs::path script = archive.string() + ".list.py";
    // The upper 16 bits of external_attr hold the Unix mode, hence the shift. The last word tells
    // whether the checksum of the unpacked bytes matches the stored one.
    write_file(script,
               "import sys,zipfile,zlib\n"
               "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
               "  d=zipfile.ZipFile(sys.argv[1]).read(i)\n"
               "  "
               "print(i.filename,i.compress_type,i.create_system,oct(i.external_attr>>16),i.date_time,zlib."
               "crc32(d)==i.CRC)\n");
    const fs::path out = archive.string() + ".list";
    EXPECT_EQ(run("python3 " + quoted(script) + " " + quoted(archive) + " > " + quoted(out)), 0);
    return read_file(out);
}

// Entry names in walk order, from the same folder listing the packing sees (links followed,
// the link back to the packed folder left out).
void walk_names(const fs::path& folder, const std::string& prefix,
                std::vector<std::pair<std::string, bool>>& out) {
    // The packing is expected to walk the unchanged folder in the same order as this loop: a
    // folder's own entry first, then its content, then its next neighbour.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = prefix + entry.path().filename().string();
        // This link leads back to the folder that holds it; following it would list the same files
        // again under ever longer names.
        if (entry.path().filename() == "loop") continue;
        // fs::is_directory follows links, so link_dir is walked as a folder.
        if (fs::is_directory(entry.path())) {
            out.emplace_back(name + "/", true);
            walk_names(entry.path(), name + "/", out);
        } else {
            out.emplace_back(name, false);
        }
    }
}

TEST(SkillPacking, RoundTripThroughTwoReaders) {
    test_support::TempEnv env;
    const fs::path folder = env.root() / "my skill";
    write_file(folder / "SKILL.md", skill_md("packed", "d"));
    write_file(folder / "sub/file.txt", "in a sub-folder");
    fs::create_directories(folder / "empty");
    write_file(folder / "中文.txt", "chinese name");
    write_file(folder / ".hidden", "hidden");
    // The archive holds no links: a link to a file or folder is stored as a copy of what it leads
    // to, as the unpacked tree below shows.
    fs::create_symlink("SKILL.md", folder / "link_file");
    fs::create_directory_symlink("sub", folder / "link_dir");
    fs::create_directory_symlink(".", folder / "loop");

    // The moment is handed in as a function, so the times in the listing can be known beforehand.
    auto archive = skills::pack_directory_to_zip(folder.string(), [] { return packing_moment; });
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(*archive, (private_temp(env) / "tarnwick_check_my skill.zip").string());

    std::vector<std::pair<std::string, bool>> names;
    walk_names(folder, "", names);
    std::string expected;
    for (const auto& [name, is_folder] : names) {
        // Folders are stored (method 0) and files deflated (method 8); 3 marks Unix as the
        // creating system. The second 9 becomes 8 because zip times count in steps of two seconds.
        expected += name + (is_folder ? " 0 3 0o40755" : " 8 3 0o100644") + " (2024, 3, 5, 6, 7, 8) True\n";
    }
    EXPECT_EQ(python_listing(*archive), expected);

    auto unpacked = skills::extract_zip_to_temp(*archive);
    ASSERT_TRUE(unpacked) << unpacked.error();
    Tree tree = read_tree(*unpacked);
    const Tree wanted{{{"SKILL.md", skill_md("packed", "d")},
                       {"sub/file.txt", "in a sub-folder"},
                       {"中文.txt", "chinese name"},
                       {".hidden", "hidden"},
                       {"link_file", skill_md("packed", "d")},
                       {"link_dir/file.txt", "in a sub-folder"}},
                      {"sub", "empty", "link_dir"}};
    EXPECT_TRUE(tree == wanted);
}

TEST(SkillPacking, ArchiveNamesAndRefusals) {
    test_support::TempEnv env;
    const fs::path folder = env.root() / "x";
    write_file(folder / "a.txt", "a");
    const std::string named = (private_temp(env) / "tarnwick_check_x.zip").string();
    EXPECT_EQ(skills::pack_directory_to_zip(folder.string()), named);
    EXPECT_EQ(skills::pack_directory_to_zip(folder.string() + "/"), named);
    // A path that ends in .. has no folder name to take over, so the archive gets a general one.
    EXPECT_EQ(skills::pack_directory_to_zip((folder / "..").string()),
              (private_temp(env) / "tarnwick_check_directory.zip").string());
    const std::string file = (folder / "a.txt").string();
    EXPECT_EQ(skills::pack_directory_to_zip(file).error(), "目录 '" + file + "' 不存在");

    // Outside 1980 to 2107 the time fields hold 1980-01-01 00:00:00.
    auto early = skills::pack_directory_to_zip(folder.string(), [] { return std::time_t{0}; });
    // The clock gives 1970 here, before the first year the fields can hold.
    ASSERT_TRUE(early);
    EXPECT_EQ(python_listing(*early), "a.txt 8 3 0o100644 (1980, 1, 1, 0, 0, 0) True\n");
}

TEST(SkillPacking, PackedSkillImportsBackToTheSameFiles) {
    SkillsHome home;
    const fs::path skill = home.add_custom("shared", "shared");
    write_file(skill / "docs/guide.md", "guide");
    auto archive = skills::pack_skill_to_zip(home.home, "shared");
    ASSERT_TRUE(archive) << archive.error();
    // Read before the folder is removed; the removal means the comparison below can succeed only
    // by what the archive brought back.
    const Tree before = read_tree(skill);
    fs::remove_all(skill);
    auto imported = skills::import_skills_from_zip(home.home, *archive);
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->success.size(), 1u);
    EXPECT_TRUE(read_tree(skill) == before);

    // The empty name would stand for the custom folder itself, which exists, so its refusal cannot
    // come from a plain look at whether the path is there.
    for (const std::string name : {"../shared", "missing", ""}) {
        EXPECT_EQ(skills::pack_skill_to_zip(home.home, name).error(),
                  "目录 '" + (home.custom() / name).string() + "' 不存在");
    }
}

TEST(SkillPacking, TempFilesAreWrittenWithoutFollowingLinks) {
    test_support::TempEnv env;
    const fs::path uploads = private_temp(env) / "tarnwick_uploads";
    auto empty = skills::write_temp_file("tarnwick_import_1.zip", {});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, (uploads / "tarnwick_import_1.zip").string());
    EXPECT_EQ(read_file(*empty), "");
    // A second write under the same name replaces the content; the bytes 0 and 255 show that it is
    // not treated as text.
    EXPECT_EQ(skills::write_temp_file("tarnwick_import_1.zip", {'a', 'b', 0, 255}), *empty);
    EXPECT_EQ(read_file(*empty), std::string("ab\0\xff", 4));
    EXPECT_EQ(fs::status(*empty).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "c:d", std::string("n\0ul", 4)}) {
        EXPECT_EQ(skills::write_temp_file(name, {'x'}).error(),
                  "写入临时文件失败: the file name must name one file");
    }
    const fs::path victim = env.root() / "victim.txt";
    write_file(victim, "untouched");
    // The link stands where the upload would go. Following it would overwrite victim.txt, so the
    // write has to fail.
    fs::create_symlink(victim, uploads / "planted.zip");
    EXPECT_EQ(skills::write_temp_file("planted.zip", {'x'}).error(),
              "写入临时文件失败: Too many levels of symbolic links");
    EXPECT_EQ(read_file(victim), "untouched");
}

// The names in the uploads folder, temporaries included.
std::vector<std::string> upload_names(const fs::path& uploads) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(uploads))
        names.push_back(entry.path().filename().string());
    // A folder is read in no fixed order, so the names are sorted to be compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Content that follows the call is written to its file as it arrives: the file holds exactly
// the bytes once all came, and an upload dropped before its end leaves no part of a file and
// an earlier file of that name as it was.
TEST(SkillPackageCommands, FollowingContentIsWrittenAsItArrivesAndAnUnfinishedOneLeavesNothing) {
    test_support::TempEnv env;
    test_support::NoWindowApplication application;
    tarnwick::base::StateRegistry states;
    tarnwick::base::AsyncRuntime runtime(1);
    tarnwick::base::AppHandle handle(application, states, runtime, "/nonexistent");
    tarnwick::base::CommandTable table;
    tarnwick::commands::register_skill_package_commands(table);
    const fs::path uploads = private_temp(env) / "tarnwick_uploads";
    const std::string window = "main";
    // Three outcomes are told apart below: an error when the call is refused, an empty sink when
    // the bytes are not taken piece by piece, and a sink to write to.
    const auto open = [&](const std::string& command, const std::string& member, nlohmann::json body) {
        const framework::Body held = std::move(body);
        return tarnwick::base::open_call_body_sink(table, handle,
                                                   framework::CallBodyTarget{command, member, held, window});
    };

    std::vector<std::uint8_t> content(3 * 65536 + 17);
    // Neighbouring pieces of 65536 bytes differ by 128 in each byte, so swapping two of them would
    // show in the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    auto sink = open("write_temp_file", "content", {{"fileName", "share.zip"}});
    ASSERT_TRUE(sink && *sink) << (sink ? "no sink" : sink.error());
    for (std::size_t at = 0; at < content.size(); at += 65536) {
        // Three full pieces and a last one of 17 bytes.
        const std::size_t count = std::min<std::size_t>(65536, content.size() - at);
        ASSERT_TRUE((*sink)->write({content.data() + at, count}));
    }
    auto answer = (*sink)->finish();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (uploads / "share.zip").string());
    EXPECT_EQ(read_file(uploads / "share.zip"), std::string(content.begin(), content.end()));
    EXPECT_EQ(fs::status(uploads / "share.zip").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Dropping a finished sink must leave the file in place; the listing after it also shows that
    // no temporary remains.
    sink->reset();
    EXPECT_EQ(upload_names(uploads), std::vector<std::string>{"share.zip"});

    // Cut short: dropped unfinished, as the body's reader drops it.
    auto cut = open("write_temp_file", "content", {{"fileName", "share.zip"}});
    ASSERT_TRUE(cut && *cut);
    ASSERT_TRUE((*cut)->write({content.data(), 1000}));
    cut->reset();
    EXPECT_EQ(upload_names(uploads), std::vector<std::string>{"share.zip"});
    // The 1000 bytes were the start of the same content, so a file overwritten in place would now
    // be shorter.
    EXPECT_EQ(read_file(uploads / "share.zip"), std::string(content.begin(), content.end()));
    auto fresh = open("write_temp_file", "content", {{"fileName", "new.zip"}});
    ASSERT_TRUE(fresh && *fresh);
    ASSERT_TRUE((*fresh)->write({content.data(), 1000}));
    fresh->reset();
    // No earlier file has the name new.zip, so here nothing at all may appear under it.
    EXPECT_EQ(upload_names(uploads), std::vector<std::string>{"share.zip"});

    // Refusals come before any byte, in the command's own words; bytes of another member, or of
    // a command that takes them whole, get no sink and go the usual way.
    EXPECT_EQ(open("write_temp_file", "content", {{"fileName", "a/b"}}).error(),
              "写入临时文件失败: the file name must name one file");
    // A missing file name is an error of its own, not a reason to answer with an empty sink.
    EXPECT_FALSE(open("write_temp_file", "content", nlohmann::json::object()));
    // The target does not exist, so following the link would create it; the check below looks for
    // that.
    fs::create_symlink(env.root() / "victim.txt", uploads / "planted.zip");
    EXPECT_EQ(open("write_temp_file", "content", {{"fileName", "planted.zip"}}).error(),
              "写入临时文件失败: Too many levels of symbolic links");
    EXPECT_FALSE(fs::exists(env.root() / "victim.txt"));
    for (const auto& [command, member] :
         {std::pair{"write_temp_file", "other"}, std::pair{"pack_skill_to_zip", "content"},
          std::pair{"no_such_command", "content"}}) {
        auto none = open(command, member, {{"fileName", "x.zip"}});
        // The call itself succeeds and holds a null sink, which sets this case apart from the
        // refusals above.
        ASSERT_TRUE(none) << command;
        EXPECT_EQ(none->get(), nullptr) << command << " " << member;
    }
}

TEST(SkillPackageCommands, ImportAndMarketInstallAnswerThroughTheTable) {
    SkillsHome home;
    test_support::NoWindowApplication application;
    tarnwick::base::StateRegistry states;
    tarnwick::base::AsyncRuntime runtime(1);
    auto worker = std::make_shared<tarnwick::base::SerialWorker>();
    // The commands run on this worker, so it has to be in the registry before the first call.
    states.manage(worker);
    tarnwick::base::AppHandle handle(application, states, runtime, "/nonexistent");
    tarnwick::base::CommandTable table;
    tarnwick::commands::register_skill_package_commands(table);

    const auto invoke = [&](const std::string& command, nlohmann::json arguments) {
        std::promise<std::pair<bool, std::string>> answered;
        auto future = answered.get_future();
        framework::Invocation invocation;
        invocation.command = command;
        invocation.body = std::move(arguments);
        invocation.window_label = "main";
        // The responder refers to a promise on this stack. That holds because invoke waits for the
        // answer before it returns; a command that gave no answer would hang the test.
        invocation.responder =
            std::make_shared<framework::Responder>([&answered](bool ok, nlohmann::json value) {
                answered.set_value({ok, value.dump()});
            });
        EXPECT_TRUE(tarnwick::base::invoke_handler(table, handle, invocation));
        return future.get();
    };

    const fs::path source = home.env.root() / "src";
    write_file(source / "SKILL.md", skill_md("ipc", "through the table"));
    auto imported = invoke("import_skills_from_folder", {{"sourceDir", source.string()}});
    ASSERT_TRUE(imported.first) << imported.second;
    // nlohmann::json writes object keys in alphabetical order, so the start of the answer can be
    // compared as text.
    const std::string prefix =
        R"({"failures":[],"success":[{"author":null,"content":null,"description":"through the table",)";
    EXPECT_TRUE(imported.second.starts_with(prefix)) << imported.second;

    PackageServer server;
    // The market install fetches its package from a web address, so the imported folder is zipped
    // and served by the test itself.
    zip_folder(source, home.env.root() / "pkg.zip");
    server.on("/pkg.zip", PackageServer::body(read_file(home.env.root() / "pkg.zip")));
    const nlohmann::json market = {{"skillId", "m1"},      {"name", "ipc"},
                                   {"version", "1"},       {"address", server.url("/pkg.zip")},
                                   {"source", "OFFICIAL"}, {"author", "a"}};
    // The name ipc is already taken by the import above, and the install still succeeds. A command
    // with no result to give answers null.
    EXPECT_EQ(invoke("download_and_install_skill", market), (std::pair<bool, std::string>{true, "null"}));
    // The id differs from the installed m1, and the name is reported as taken.
    EXPECT_EQ(invoke("skill_name_exists", {{"id", "m2"}, {"name", "ipc"}}),
              (std::pair<bool, std::string>{true, "true"}));
    // The text cannot stand for a list of bytes, so the call answers with a failure through the
    // same responder.
    auto refused = invoke("write_temp_file", {{"fileName", "x"}, {"content", "not bytes"}});
    EXPECT_FALSE(refused.first);
}

}  // namespace
