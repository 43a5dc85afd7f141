/*
 * Exports diagnostics archives from temporary folders and checks them in two ways: through
 * libarchive for names, contents, modes and times, and as raw bytes for the tar layout. Four fixed
 * entries come first, with placeholders for files that do not exist, followed by the logs chosen
 * by name and age. A successful export also clears the startup failure on disk, so the archived
 * run state still shows a failure that the file no longer has. The last test checks which
 * configuration values are blanked out.
 */
#include "diagnostics/diagnostics_archive.hpp"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "diagnostics/run_state.hpp"
#include "diagnostics/secret_redaction.hpp"
#include "support/children.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string content;
    unsigned mode;
    std::int64_t mtime;
};

// Reads the whole archive in stored order, keeping duplicate names. The loop stops at the end or
// at the first header that does not read cleanly, so callers compare the entry list or its size.
std::vector<Entry> read_archive(const fs::path& path) {
    std::vector<Entry> entries;
    archive* a = archive_read_new();
    archive_read_support_format_tar(a);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK);
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        Entry entry{archive_entry_pathname(e), "", static_cast<unsigned>(archive_entry_perm(e)),
                    archive_entry_mtime(e)};
        char buffer[4096];
        la_ssize_t n;
        // Each call returns the next piece of at most 4096 bytes; zero marks the end of the entry
        // and a negative value an error.
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            entry.content.append(buffer, static_cast<size_t>(n));
        entries.push_back(std::move(entry));
    }
    archive_read_free(a);
    return entries;
}

// Writes a file and, if asked, moves its access and modification times by an offset from now: -47
// * 3600 makes it 47 hours old.
void write_file(const fs::path& path, const std::string& content,
                std::optional<std::int64_t> seconds_from_now = {}) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary and closes here. Were it still open, its final flush would
    // overwrite the time set below.
    std::ofstream(path, std::ios::binary) << content;
    if (seconds_from_now) {
        const std::int64_t at = std::time(nullptr) + *seconds_from_now;
        const timespec times[2] = {{at, 0}, {at, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

TEST(DiagnosticsArchive, PacksTheFixedEntriesAndTheRecentLogsInOrder) {
    test_support::TempEnv env;
    const fs::path config = env.root() / "config";
    const fs::path logs = env.root() / "logs";
    write_file(config / "run-state.json", "{\"status\": \"running\"}", -100);
    ::chmod((config / "run-state.json").c_str(), 0444);
    // The record is read-only at this point and marking must still succeed. The mode is then set
    // again, as the rewrite may leave another one.
    ASSERT_TRUE(tarnwick::diagnostics::mark_startup_failure(config, "engine_start_failed", "x"));
    ::chmod((config / "run-state.json").c_str(), 0444);
    struct stat st {};
    ASSERT_EQ(::stat((config / "run-state.json").c_str(), &st), 0);
    // Taken after the last rewrite, because the archive entry must carry this time; a chmod does
    // not alter it.
    const std::int64_t run_state_mtime = st.st_mtim.tv_sec;
    // The ages straddle the limit: 47 hours is kept and 49 hours is dropped. A time in the future
    // still counts as recent, and the .txt file is left out despite its matching prefix.
    write_file(logs / "engine-today.log", "e1", -10);
    write_file(logs / "engine-older.log", "e2", -47 * 3600);
    write_file(logs / "engine-stale.log", "e3", -49 * 3600);
    write_file(logs / "engine-future.log", "e4", 3600);
    write_file(logs / "pellkin-today.log", "p1", -20);
    write_file(logs / "Tarnwick_today.log", "t1", -30);
    write_file(logs / "tarnwick-desktop.log", "t2", -40);
    write_file(logs / "ystrel-desktop.log", "y1", -50);
    write_file(logs / "engine-wick.log", "w1", -5);
    write_file(logs / "engine-notes.txt", "n", -5);

    auto path = tarnwick::diagnostics::export_diagnostics_tar(env.documents() / "Tarnwick", config, logs);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::path(*path).parent_path(), env.documents() / "Tarnwick/diagnostics");
    EXPECT_TRUE(fs::path(*path).filename().string().starts_with("ystrel-diagnostics-1.5.0-"));

    const auto entries = read_archive(*path);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // Logs come in groups, newest first within each. In the engine group that means +3600, -5, -10
    // and then -47 hours. engine-wick.log also belongs to the last group, so it appears twice.
    const std::vector<std::string> expected{
        "config.json",
        "engine.json",
        "run-state.json",
        "panic-report.txt",
        "logs/ystrel-desktop.log",
        "logs/engine-future.log",
        "logs/engine-wick.log",
        "logs/engine-today.log",
        "logs/engine-older.log",
        "logs/pellkin-today.log",
        "logs/engine-wick.log",
        "logs/Tarnwick_today.log",
        "logs/tarnwick-desktop.log",
    };
    EXPECT_EQ(names, expected);
    ASSERT_GE(entries.size(), 4u);
    // These three files were never written, so their entries are placeholders with a fixed mode
    // and time 0. Entry 2 is a real file and keeps its own.
    for (size_t i : {0, 1, 3}) {
        EXPECT_EQ(entries[i].mode, 0644u);
        EXPECT_EQ(entries[i].mtime, 0);
    }
    EXPECT_EQ(entries[0].content, "{}");
    EXPECT_EQ(entries[3].content, "");
    EXPECT_EQ(entries[2].mode, 0444u);
    EXPECT_EQ(entries[2].mtime, run_state_mtime);
    // The failure is in the archived copy, so the run state was packed before the export cleared
    // it.
    EXPECT_NE(entries[2].content.find("engine_start_failed"), std::string::npos);
    EXPECT_EQ(entries[7].content, "e1");
    EXPECT_EQ(entries[7].mode, 0644u);

    // The export clears the recorded failure.
    const auto record = tarnwick::diagnostics::read_run_state(config);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->last_startup_failure);

    // Raw bytes: a zero type byte for placeholders, "0" for found files, and exactly two zero blocks at the
    // end.
    const std::string bytes = test_support::read_text(*path);
    ASSERT_EQ(bytes.size() % 512, 0u);
    EXPECT_EQ(bytes[156], '\0');
    // The explicit length of 8 is needed because the literal contains a zero byte, where the
    // string would otherwise end.
    EXPECT_EQ(bytes.substr(257, 8), std::string("ustar  \0", 8));
    EXPECT_EQ(bytes[2 * 1024 + 156], '0');  // run-state.json, after two placeholders of header and one block
    EXPECT_EQ(bytes.substr(bytes.size() - 1024), std::string(1024, '\0'));
    // The block before the end marker holds the "t2" of the last log, so a writer that pads the
    // archive with further zero blocks would fail here.
    EXPECT_NE(bytes.substr(bytes.size() - 1536, 512), std::string(512, '\0'));
}

TEST(DiagnosticsArchive, WithoutALogFolderHoldsOnlyTheFixedEntries) {
    test_support::TempEnv env;
    auto path = tarnwick::diagnostics::export_diagnostics_tar(env.documents() / "Tarnwick",
                                                              env.root() / "config", std::nullopt);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_archive(*path).size(), 4u);
    // Three "{}" placeholders (header and one block), an empty one (header only), the end marker.
    EXPECT_EQ(fs::file_size(*path), 3u * 1024 + 512 + 1024);
}

TEST(DiagnosticsArchive, CarriesNoSecretsOfTheConfigurationFiles) {
    test_support::TempEnv env;
    const fs::path config = env.root() / "config";
    write_file(
        config / "config.json",
        "{\n  \"version\": \"1.5.0\",\n  \"token\": \"TOKEN-abc\",\n  \"refreshToken\": \"REFRESH-def\",\n"
        "  \"deviceId\": \"device-123\",\n  \"systemFingerprint\": \"FINGER-ghi\"\n}",
        -60);
    // Covers a secret directly under its key, one in a nested object and one inside a list.
    // max_tokens resembles a secret name but holds a plain number that must survive.
    write_file(config / "engine.json",
               R"({"provider": {"apiKey": "KEY-jkl", "auth": {"bearer": "BEARER-mno"}, "max_tokens": 512,
                   "headers": {"X-Api-Key": ["LIST-pqr"]}, "model": "m-1"}})");
    write_file(env.root() / "broken/engine.json", "{\"api_key\": \"BROKEN-stu\"");
    auto path =
        tarnwick::diagnostics::export_diagnostics_tar(env.documents() / "Tarnwick", config, std::nullopt);
    ASSERT_TRUE(path) << path.error();
    // Tar stores contents uncompressed, so a search of the raw bytes finds a leaked value in any
    // entry.
    const std::string bytes = test_support::read_text(*path);
    for (const char* secret :
         {"TOKEN-abc", "REFRESH-def", "FINGER-ghi", "KEY-jkl", "BEARER-mno", "LIST-pqr"}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    }
    const auto entries = read_archive(*path);
    ASSERT_EQ(entries.size(), 4u);
    // In the app configuration secrets become null, while key order, layout and the device
    // identifier stay as they were.
    EXPECT_EQ(entries[0].content,
              "{\n  \"version\": \"1.5.0\",\n  \"token\": null,\n  \"refreshToken\": null,\n"
              "  \"deviceId\": \"device-123\",\n  \"systemFingerprint\": null\n}");
    const auto engine = nlohmann::json::parse(entries[1].content);
    EXPECT_EQ(engine["provider"]["max_tokens"], 512);
    EXPECT_EQ(engine["provider"]["model"], "m-1");
    EXPECT_EQ(engine["provider"]["apiKey"], "[redacted]");
    EXPECT_EQ(engine["provider"]["headers"]["X-Api-Key"][0], "[redacted]");
    // The engine configuration is written out again with two-space indentation, so its original
    // layout is not kept.
    EXPECT_EQ(entries[1].content, engine.dump(2));

    // Text that does not parse cannot be searched for secrets, so none of it is passed on. Valid
    // JSON that is not an object, as in the next line, gets the same answer.
    EXPECT_EQ(tarnwick::diagnostics::redact_engine_config("{\"api_key\": \"BROKEN"), "{}");
    EXPECT_EQ(tarnwick::diagnostics::redact_app_config("[\"x\"]"), "{}");
}

}  // namespace
