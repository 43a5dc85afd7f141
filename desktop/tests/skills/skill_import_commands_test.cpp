// The three import commands: limits, source problems, recording, and downloads from a real
// loopback server.

#include <unistd.h>

#include "package_server.hpp"
#include "package_support.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_import_commands.hpp"

namespace {

using namespace skills_test;
namespace skills = tarnwick::skills;
using Failures = std::vector<std::pair<std::string, std::string>>;

// Reduces the failures to plain pairs of name and reason in their original order, so that one
// comparison checks number, order and both texts.
Failures failures_of(const skills::ImportResult& result) {
    Failures out;
    for (const auto& failure : result.failures) out.emplace_back(failure.name, failure.reason);
    return out;
}

std::vector<std::string> names_of(const skills::ImportResult& result) {
    std::vector<std::string> names;
    for (const auto& info : result.success) names.push_back(info.name);
    return names;
}

// resize_file needs an existing file, hence the empty write first. Growing the file adds zeros
// without writing them out, so many megabytes take next to no time.
void sparse_file(const fs::path& path, std::uintmax_t size) {
    write_file(path, "");
    fs::resize_file(path, size);
}

fs::path meta_file(const SkillsHome& home) {
    return home.custom() / "custom_skills_meta.json";
}

TEST(SkillImportCommands, FolderLimitIsInclusive) {
    SkillsHome home;
    const fs::path source = home.env.root() / "big";
    write_file(source / "SKILL.md", skill_md("big", "d"));
    sparse_file(source / "data/pad.bin", skills::import_size_limit - fs::file_size(source / "SKILL.md"));
    auto at_limit = skills::import_skills_from_folder(home.home, source.string());
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(names_of(*at_limit), std::vector<std::string>{"big"});

    write_file(source / "one_more", "x");
    auto over = skills::import_skills_from_folder(home.home, source.string());
    // Being over the limit is not an error result: the call returns a value whose single failure
    // carries a heading in place of a skill name.
    ASSERT_TRUE(over);
    EXPECT_TRUE(over->success.empty());
    EXPECT_EQ(failures_of(*over), (Failures{{"文件夹过大", "文件夹大小超过限制（最大 10MB）"}}));
}

TEST(SkillImportCommands, ZipLimitIsInclusive) {
    SkillsHome home;
    auto at_limit =
        skills::import_skills_from_zip(home.home, (generated_zips() / "padded_limit.zip").string());
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(names_of(*at_limit), std::vector<std::string>{"padded"});
    auto over = skills::import_skills_from_zip(home.home, (generated_zips() / "padded_over.zip").string());
    ASSERT_TRUE(over);
    EXPECT_EQ(failures_of(*over), (Failures{{"文件过大", "zip 文件大小超过限制（最大 10MB）"}}));
    // After both, nothing of either stays in the temporary folder.
    EXPECT_TRUE(temp_items(home.env).empty());
}

// Bad sources also come back as a value with exactly one failure, even a path that does not exist.
// The error result is seen here just for a user without a home folder, at the end.
TEST(SkillImportCommands, SourceProblemsAreSingleFailures) {
    SkillsHome home;
    const fs::path file = home.env.root() / "file.txt";
    write_file(file, "not a folder");
    const fs::path missing = home.env.root() / "missing";
    const fs::path folder = home.env.root() / "folder";
    fs::create_directories(folder);

    EXPECT_EQ(failures_of(*skills::import_skills_from_folder(home.home, file.string())),
              (Failures{{"无效选择", "请选择一个文件夹，而不是文件"}}));
    EXPECT_EQ(failures_of(*skills::import_skills_from_folder(home.home, missing.string())),
              (Failures{{"目录不存在", "选择的目录不存在: " + missing.string()}}));
    EXPECT_EQ(failures_of(*skills::import_skills_from_zip(home.home, missing.string())),
              (Failures{{"文件不存在", "zip 文件不存在"}}));
    // A folder passes the existence check and fails when opened, so the reason strings the
    // messages of two steps together before the system's text.
    EXPECT_EQ(failures_of(*skills::import_skills_from_zip(home.home, folder.string())),
              (Failures{{"解压失败", "解压 zip 文件失败: 打开 zip 文件失败: Is a directory"}}));
    EXPECT_EQ(failures_of(
                  *skills::import_skills_from_zip(home.home, (generated_zips() / "not_a_zip.zip").string())),
              (Failures{{"解压失败",
                         "解压 zip 文件失败: 解析 zip 文件失败: invalid Zip archive: no end of central "
                         "directory record"}}));
    EXPECT_EQ(failures_of(*skills::import_skills_from_folder(home.home, folder.string())),
              (Failures{{"folder", "未找到有效的技能（需包含 SKILL.md）"}}));
    // A package is named as the user chose it, not after the temporary folder it was unpacked into.
    write_file(home.env.root() / "nameless/SKILL.md", "no front matter");
    zip_folder(home.env.root() / "nameless", home.env.root() / "nameless.zip");
    // The archive's file name, extension included, is the failure's name, and in the second row it
    // appears again inside the reason.
    const std::pair<fs::path, Failures> packages[] = {
        {generated_zips() / "utf8_names.zip", {{"utf8_names.zip", "未找到有效的技能（需包含 SKILL.md）"}}},
        {home.env.root() / "nameless.zip",
         {{"nameless.zip", "SKILL.md 中缺少 name 或 description 字段（文件夹名: nameless.zip）"}}},
    };
    for (const auto& [package, failures] : packages) {
        SCOPED_TRACE(package.string());
        EXPECT_EQ(failures_of(*skills::import_skills_from_zip(home.home, package.string())), failures);
    }
    // No skill imported: the metadata file is not even created.
    EXPECT_FALSE(fs::exists(meta_file(home)));
    EXPECT_TRUE(temp_items(home.env).empty());

    const skills::UserHome nobody{};
    EXPECT_EQ(skills::import_skills_from_folder(nobody, folder.string()).error(), "无法获取用户主目录");
    EXPECT_EQ(skills::import_skills_from_zip(nobody, folder.string()).error(), "无法获取用户主目录");
    // The message names the home and not the download, so the home has to be checked before
    // connecting.
    EXPECT_EQ(skills::import_skill_from_url(nobody, "http://127.0.0.1:1/", "n", {}, {}).error(),
              "无法获取用户主目录");
}

// The seed has other at index 0 and kept at index 1. Importing kept twice and fresh once must
// update kept in place and append fresh, giving 3 entries and not 5. A folder import keeps a
// recorded version and author; a URL import replaces both, even if the new version is absent.
TEST(SkillImportCommands, RecordingKeepsOrClearsVersionAndAuthor) {
    SkillsHome home;
    ASSERT_TRUE(skills::save_custom_skills_meta(
        home.home, {{"other", "OTHER_SHARE", "9", "zed", 7}, {"kept", "OTHER_SHARE", "1.0", "bob", 5}}));
    const fs::path source = home.env.root() / "src";
    write_file(source / "one/SKILL.md", skill_md("kept", "first"));
    write_file(source / "two/SKILL.md", skill_md("kept", "second"));
    write_file(source / "three/SKILL.md", skill_md("fresh", "new"));
    ASSERT_TRUE(skills::import_skills_from_folder(home.home, source.string()));
    auto meta = skills::load_custom_skills_meta(home.home);
    ASSERT_TRUE(meta);
    ASSERT_EQ(meta->skills.size(), 3u);
    // These references point into the loaded meta and must not be used once it is assigned again
    // below, which is why the later checks index anew.
    const auto& other = meta->skills[0];
    const auto& kept = meta->skills[1];
    const auto& fresh = meta->skills[2];
    EXPECT_EQ(other.imported_time, 7);
    EXPECT_EQ(kept.import_source, "MY_CREATE");
    EXPECT_EQ(kept.version, "1.0");
    EXPECT_EQ(kept.author, "bob");
    // The seed's 5 has to give way to the current time in seconds, which is well past this bound.
    EXPECT_GT(kept.imported_time, 1'000'000'000);
    EXPECT_EQ(fresh.name, "fresh");
    EXPECT_EQ(fresh.import_source, "MY_CREATE");
    EXPECT_EQ(fresh.version, std::nullopt);
    // Both entries were recorded by one import and share one time stamp; reading the clock per
    // entry could set them a second apart.
    EXPECT_EQ(fresh.imported_time, kept.imported_time);

    // A URL import without a version clears it and records the sharer.
    PackageServer server;
    const fs::path archive = home.env.root() / "kept.zip";
    write_file(home.env.root() / "pkg/SKILL.md", skill_md("kept", "shared"));
    zip_folder(home.env.root() / "pkg", archive);
    server.on("/kept.zip", PackageServer::body(read_file(archive)));
    auto shared =
        skills::import_skill_from_url(home.home, server.url("/kept.zip"), "kept", std::nullopt, "amy");
    ASSERT_TRUE(shared) << shared.error();
    // The returned entry says MY_CREATE while the file records OTHER_SHARE, so the two are checked
    // separately.
    EXPECT_EQ(shared->success.at(0).import_source, "MY_CREATE");
    meta = skills::load_custom_skills_meta(home.home);
    EXPECT_EQ(meta->skills[1].import_source, "OTHER_SHARE");
    EXPECT_EQ(meta->skills[1].version, std::nullopt);
    EXPECT_EQ(meta->skills[1].author, "amy");
}

// Metadata that cannot be parsed does not stop the import: the skill is installed, the damaged
// bytes stay as they were, and the missing record is announced on standard output.
TEST(SkillImportCommands, UnreadableMetadataIsLeftAsItIs) {
    SkillsHome home;
    write_file(meta_file(home), "{ damaged");
    const fs::path source = home.env.root() / "src";
    write_file(source / "SKILL.md", skill_md("solo", "d"));
    CapturedStdout out;
    auto result = skills::import_skills_from_folder(home.home, source.string());
    ASSERT_TRUE(result);
    EXPECT_EQ(names_of(*result), std::vector<std::string>{"solo"});
    EXPECT_TRUE(fs::exists(home.custom() / "solo/SKILL.md"));
    EXPECT_EQ(read_file(meta_file(home)), "{ damaged");
    const std::string lines = out.take();
    // The leading newline shows that the message starts its own line after earlier output. Just
    // the fixed part is compared, as further detail follows the colon.
    EXPECT_NE(lines.find("\n[skills] 无法读取 custom_skills_meta.json，未记录导入的技能: "),
              std::string::npos)
        << lines;
}

// Builds a small package in a temporary home and keeps its bytes in m_package, so a test can serve
// them at any path. A test first registers its answers on m_server, then calls import() with the
// matching address.
class UrlImport : public testing::Test {
  protected:
    void SetUp() override {
        write_file(m_home.env.root() / "pkg/SKILL.md", skill_md("shared", "from a share code"));
        write_file(m_home.env.root() / "pkg/docs/a.txt", "a");
        zip_folder(m_home.env.root() / "pkg", m_home.env.root() / "pkg.zip");
        m_package = read_file(m_home.env.root() / "pkg.zip");
    }

    // Fixes the version as absent and the sharer as amy. An error result means that the download
    // or the saving broke down; a value can still hold failures, such as an unusable package.
    // wait_ms bounds how long the server may stay silent.
    common::result<skills::ImportResult> import(const std::string& address,
                                                const std::string& name = "shared", long wait_ms = 30'000) {
        return skills::import_skill_from_url(m_home.home, address, name, std::nullopt, "amy", {wait_ms, {}});
    }

    SkillsHome m_home;
    std::string m_package;
    PackageServer m_server;
};

// The three addresses in the loop install the same skill in the same home, so the second and third
// rounds also replace an installed copy.
TEST_F(UrlImport, PackagesArriveWithOrWithoutALengthAndThroughRedirects) {
    m_server.on("/length", PackageServer::body(m_package));
    m_server.on("/chunked", PackageServer::body(m_package, true, 100));
    m_server.on("/moved", PackageServer::redirect(m_server.url("/length")));
    m_server.on("/at_limit", PackageServer::body(read_file(generated_zips() / "padded_limit.zip"), true));
    for (const char* path : {"/length", "/chunked", "/moved"}) {
        SCOPED_TRACE(path);
        auto result = import(m_server.url(path));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(names_of(*result), std::vector<std::string>{"shared"});
        EXPECT_TRUE(result->failures.empty());
        EXPECT_EQ(read_file(m_home.custom() / "shared/docs/a.txt"), "a");
        EXPECT_TRUE(temp_items(m_home.env).empty());
    }
    auto at_limit = import(m_server.url("/at_limit"), "padded");
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(names_of(*at_limit), std::vector<std::string>{"padded"});
}

// These answers could be judged, so the call returns a value with one failure, named after the
// name argument and not after the address or the file.
TEST_F(UrlImport, AnswersOutsideSuccessAndOverTheLimitAreFailures) {
    m_server.on("/missing", PackageServer::status(404, "Not Found"));
    // The server's own phrase Whatever does not reach the message: the wording follows from the
    // number, and 599 has no standard phrase.
    m_server.on("/odd", PackageServer::status(599, "Whatever"));
    // Only the head: waiting for the body would run into the time-out instead.
    m_server.on(
        "/declared",
        PackageServer::then(test_support::http_head(200, "OK", {"Content-Length: 10485761"}), "", false));
    // 11 << 20 is 11534336 bytes, well above 10 * 1024 * 1024 = 10485760, while /declared
    // announces 10485761, a single byte too many.
    m_server.on("/endless", PackageServer::body(std::string(11 << 20, 'z'), true));
    m_server.on("/not_zip", PackageServer::body("plain text"));
    m_server.on("/no_skill", PackageServer::body(read_file(generated_zips() / "empty.zip")));
    const Failures too_large{{"shared", "下载文件大小超过限制（最大 10MB）"}};
    const std::pair<const char*, Failures> rows[] = {
        {"/missing", {{"shared", "下载失败: HTTP 404 Not Found"}}},
        {"/odd", {{"shared", "下载失败: HTTP 599 <unknown status code>"}}},
        {"/declared", too_large},
        {"/endless", too_large},
        {"/not_zip",
         {{"shared",
           "解压失败: 解析 zip 文件失败: invalid Zip archive: no end of central directory record"}}},
        {"/no_skill", {{"shared", "未找到有效的技能（需包含 SKILL.md）"}}},
    };
    for (const auto& [path, failures] : rows) {
        SCOPED_TRACE(path);
        auto result = import(m_server.url(path), "shared", 5'000);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(failures_of(*result), failures);
        EXPECT_TRUE(temp_items(m_home.env).empty());
    }
}

// Here no usable answer arrived or it broke off, so the call itself fails. The prefix 下载失败 marks
// trouble before the body, 读取下载内容失败 trouble while the body is read.
TEST_F(UrlImport, RequestBodyAndSaveErrorsRejectTheCall) {
    std::string refused_url;
    {
        // This server goes out of scope at the closing brace, which leaves an address where it no
        // longer listens.
        PackageServer gone;
        refused_url = gone.url("/pkg");
    }
    m_server.on("/to_file", PackageServer::redirect("file:///etc/passwd"));
    m_server.on("/silent", PackageServer::then("", "", false));
    // /stalls and /short both send 10 of the 1000 promised bytes and differ in the last argument:
    // with false the client runs into the time-out, with true the body ends early.
    m_server.on("/stalls", PackageServer::then(test_support::http_head(200, "OK", {"Content-Length: 1000"}),
                                               "0123456789", false));
    m_server.on("/short", PackageServer::then(test_support::http_head(200, "OK", {"Content-Length: 1000"}),
                                              "0123456789", true));
    // The texts are matched as beginnings; three rows give the bare prefix and leave the detail
    // open.
    const std::pair<std::string, std::string> rows[] = {
        {"file:///etc/passwd", "下载失败: only http and https URLs are allowed"},
        {"ftp://127.0.0.1/pkg.zip", "下载失败: only http and https URLs are allowed"},
        {m_server.url("/to_file"), "下载失败: "},
        {refused_url, "下载失败: "},
        {m_server.url("/silent"), "下载失败: no data received for 1000 ms"},
        {m_server.url("/stalls"), "读取下载内容失败: no data received for 1000 ms"},
        {m_server.url("/short"), "读取下载内容失败: "},
    };
    for (const auto& [address, error] : rows) {
        SCOPED_TRACE(address);
        // This wait and the 1000 ms in the rows belong together; changing one means changing the
        // other.
        auto result = import(address, "shared", 1'000);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(error)) << result.error();
        EXPECT_TRUE(temp_items(m_home.env).empty());
    }
    EXPECT_FALSE(fs::exists(m_home.custom() / "shared"));
}

// Slash, backslash and colon each become an underscore, so a/b\c:d turns into a_b_c_d, and
// _share_code.zip is added. Left as it is, the slash would point the archive into a subfolder.
TEST_F(UrlImport, ArchiveNameStaysDirectlyInThePrivateFolder) {
    m_server.on("/pkg", PackageServer::body(m_package));
    // A folder where the flattened name belongs makes the save fail, which shows the name.
    fs::create_directories(private_temp(m_home.env) / "a_b_c_d_share_code.zip");
    // create_directories takes its mode from the umask; this narrows the folder to its owner
    // before the import uses it.
    fs::permissions(private_temp(m_home.env), fs::perms::owner_all);
    auto result = import(m_server.url("/pkg"), "a/b\\c:d");
    ASSERT_FALSE(result);
    // The save fails this way because the import chose the very name blocked above; under another
    // name the file would not have met that folder.
    EXPECT_EQ(result.error(), "保存临时文件失败: Is a directory");
}

}  // namespace
