// Extraction of skill packages: every method, names, damage, caps and the private folder.

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "package_support.hpp"
#include "skills/zip/zip_extraction.hpp"

namespace {

using namespace skills_test;
using tarnwick::skills::extract_zip_to_temp;
using tarnwick::skills::ExtractLimits;

// Looks only for names with the extraction prefix, so the private folder itself may remain after a
// failure.
bool leaves_no_extraction_folder(const test_support::TempEnv& env) {
    for (const std::string& name : temp_items(env)) {
        if (name.starts_with("tarnwick_skill_")) return false;
    }
    return true;
}

// Each archive is compared with a stored description of its tree, so the unusual cases, such as
// escaping names, duplicates and links, are judged by what ends up on disk.
TEST(ZipExtraction, ArchivesUnpackToTheirTrees) {
    const char* archives[] = {
        "method_stored.zip",  "method_deflate.zip", "method_bzip2.zip",    "method_lzma.zip",
        "method_zstd_xz.zip", "zip64.zip",          "deflate64.zip",       "deflate64_long.zip",
        "utf8_names.zip",     "cp437_names.zip",    "implied_folders.zip", "escaping_names.zip",
        "duplicates.zip",     "empty.zip",          "symlink.zip",         "entries_10000.zip",
    };
    for (const char* archive : archives) {
        SCOPED_TRACE(archive);
        // A new environment for each archive, so the counts of one item below can't include
        // folders from an earlier round.
        test_support::TempEnv env;
        auto folder = extract_zip_to_temp(generated_zips() / archive);
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(folder->parent_path(), private_temp(env));
        // The name must match in full: the prefix, ten digits, an underscore and six letters or
        // digits.
        EXPECT_TRUE(std::regex_match(folder->filename().string(),
                                     std::regex("tarnwick_skill_[0-9]{10}_[A-Za-z0-9]{6}")));
        EXPECT_TRUE(read_tree(*folder) == expected_tree(archive));
        // Nothing escaped into the temporary folders above the extraction folder.
        EXPECT_EQ(temp_items(env).size(), 1u);
        // Counts the direct children of the temporary folder; the single one expected is the
        // private folder that holds the extraction.
        EXPECT_EQ(std::distance(fs::directory_iterator(env.tmp()), fs::directory_iterator()), 1);
    }
}

// The first part of each message names the stage that failed: opening the file, parsing the
// archive, reading an entry or unpacking it. Some rows fail only after unpacking has begun, so the
// check for leftovers covers cleanup as well as early refusal.
TEST(ZipExtraction, FailuresGiveTheirTextAndLeaveNothing) {
    const fs::path zips = generated_zips();
    // Limits left out of a row keep the defaults of ExtractLimits. Only the two_mib.zip row lowers
    // one, to 1 << 20 = 1048576 bytes, which its message shows as 1MB.
    struct Row {
        fs::path archive;
        std::string error;
        ExtractLimits limits = {};
    };
    const std::vector<Row> rows = {
        {zips / "bad_utf8_name.zip",
         "读取 zip entry 失败: invalid Zip archive: entry name is not valid UTF-8"},
        {zips / "nul_name.zip", "读取 zip entry 失败: invalid Zip archive: entry name holds a NUL character"},
        {zips / "encrypted_zipcrypto.zip", "读取 zip entry 失败: unsupported Zip archive: encrypted entry"},
        {zips / "encrypted_aes.zip", "读取 zip entry 失败: unsupported Zip archive: encrypted entry"},
        {zips / "ppmd.zip", "读取 zip entry 失败: unsupported Zip archive: compression method 98"},
        {zips / "bad_crc.zip", "解压文件失败: Invalid checksum"},
        {zips / "not_a_zip.zip",
         "解析 zip 文件失败: invalid Zip archive: no end of central directory record"},
        {zips / "entries_10001.zip", "解析 zip 文件失败: 条目数超过限制（最多 10000 个）"},
        {zips / "zeros_over_cap.zip", "解压文件失败: 解压后总大小超过限制（最大 100MB）"},
        // The first MiB fills the lowered cap exactly; the second entry passes it.
        {zips / "two_mib.zip", "解压文件失败: 解压后总大小超过限制（最大 1MB）",
         ExtractLimits{1 << 20, 10'000}},
        {zips / "absent.zip", "打开 zip 文件失败: No such file or directory"},
        {zips, "打开 zip 文件失败: Is a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive.filename().string());
        test_support::TempEnv env;
        auto folder = extract_zip_to_temp(row.archive, row.limits);
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error(), row.error);
        EXPECT_TRUE(leaves_no_extraction_folder(env));
    }
}

TEST(ZipExtraction, PrivateFolderIsCreatedForTheUserAlone) {
    test_support::TempEnv env;
    auto folder = extract_zip_to_temp(generated_zips() / "empty.zip");
    ASSERT_TRUE(folder) << folder.error();
    struct stat info {};
    // lstat doesn't follow links, so a link to a folder would fail the S_ISDIR check below.
    ASSERT_EQ(::lstat(private_temp(env).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits, so a folder mode of 040700 compares as 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// The private folder's path is occupied before the extraction in both blocks. The archive is one
// that unpacks normally, so the refusal can only come from the state of that path.
TEST(ZipExtraction, PlantedLinkOrOpenFolderIsRefused) {
    {
        test_support::TempEnv env;
        const fs::path elsewhere = env.root() / "elsewhere";
        fs::create_directories(elsewhere);
        fs::create_directory_symlink(elsewhere, private_temp(env));
        auto folder = extract_zip_to_temp(generated_zips() / "method_stored.zip");
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error(), "创建临时目录失败: the private temporary folder is not a real folder");
        // Shows that nothing was written through the link into its target.
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    {
        test_support::TempEnv env;
        fs::create_directories(private_temp(env));
        // Set explicitly because the mode given by create_directories is reduced by the process
        // umask, which could leave the folder closed to others.
        fs::permissions(private_temp(env), fs::perms::all);
        auto folder = extract_zip_to_temp(generated_zips() / "method_stored.zip");
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error(), "创建临时目录失败: the private temporary folder is open to other users");
        EXPECT_TRUE(fs::is_empty(private_temp(env)));
    }
}

// Both runs share one environment and follow each other closely, so the digits in their names can
// be equal and the six-character ending has to keep them apart.
TEST(ZipExtraction, TwoExtractionsInOneSecondGetTheirOwnFolders) {
    test_support::TempEnv env;
    auto first = extract_zip_to_temp(generated_zips() / "duplicates.zip");
    auto second = extract_zip_to_temp(generated_zips() / "utf8_names.zip");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // The first tree is read only after the second extraction, so files mixed in or overwritten by
    // it would show here.
    EXPECT_TRUE(read_tree(*first) == expected_tree("duplicates.zip"));
    EXPECT_TRUE(read_tree(*second) == expected_tree("utf8_names.zip"));
}

}  // namespace
