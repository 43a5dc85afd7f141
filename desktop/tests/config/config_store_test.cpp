/*
 * Follows config.json through saving, reading and loading, with real files under a TempEnv. Home
 * provides the environment, a manager for it and a machine-id file from which the run-time
 * fingerprint comes. save_config encrypts tokens and replaces the file as a whole, read_config
 * decodes it and decrypts them, and load_config adds upkeep such as defaults, version changes, a
 * missing workspace and a corrupt file. The token tests need machine_fingerprint to match the id
 * that Home writes, so the two must change together.
 */
#include "config/config_store.hpp"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "config/build_settings.hpp"
#include "config/token_cipher.hpp"
#include "platform/machine_id.hpp"
#include "support/temp_env.hpp"
#include "system/machine_identity.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::config;
namespace fs = std::filesystem;

// machine-id "0123456789abcdef0123456789abcdef" gives this fingerprint (computed with Node's crypto).
constexpr const char* machine_fingerprint =
    "7e07c7f349acfdc0fb282af3f288ff05e140bfe61d87a7a94f8e356ecdc512a1";

// Member order matters: manager and machine_id are built from env's paths, so env must come first,
// and it is then also destroyed last. The manager is built directly, so no migration runs.
struct Home {
    test_support::TempEnv env;
    ConfigManager manager;
    fs::path machine_id;

    Home()
        : manager(env.config_home() / "com.velbra.tarnwick-desktop",
                  env.config_home() / "com.velbra.tarnwick-desktop" / "config.json",
                  env.documents() / "Tarnwick"),
          machine_id(env.root() / "machine-id") {
        set_machine_id("0123456789abcdef0123456789abcdef\n");
        // The lambda owns a copy of the path and opens the file at each lookup, so a test can
        // change or remove the machine-id later and the next save or read sees it.
        system::set_machine_guid_source(
            [path = machine_id] { return platform::read_machine_guid_from({path}); });
    }
    // The source lives outside this object, so it is emptied here and no later lookup uses this
    // object's file.
    ~Home() { system::set_machine_guid_source({}); }

    void set_machine_id(const std::string& text) { std::ofstream(machine_id) << text; }
    void write_config(const std::string& text) {
        fs::create_directories(manager.config_dir());
        std::ofstream(manager.config_path(), std::ios::binary) << text;
    }
    std::string file() const { return *common::read_file(manager.config_path()); }
    nlohmann::json stored() const { return nlohmann::json::parse(file()); }
};

// /tmp serves as the workspace because it exists, so load_config has no folder to create for it.
// With no members the object closes right after it, without a stray comma.
std::string record_with(const std::string& members) {
    return R"({"version": "1.5.0", "firstLaunch": false, "workspace": "/tmp")" +
           (members.empty() ? "" : ", " + members) + "}";
}

TEST(SaveConfig, AtomicPrivateFileAndWriteErrors) {
    Home home;
    AppConfig config = make_default_config(1);
    ASSERT_TRUE(save_config(home.manager, config));
    struct stat info {};
    ASSERT_EQ(::stat(home.manager.config_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The single entry is config.json itself, so the save left no temporary beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.manager.config_dir()), fs::directory_iterator()), 1);
    EXPECT_NE(home.file().back(), '\n');

    // An earlier world-readable file becomes private at its next save.
    fs::permissions(home.manager.config_path(), fs::perms(0644));
    ASSERT_TRUE(save_config(home.manager, config));
    ::stat(home.manager.config_path().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A file where the folder belongs, and a folder where the file belongs.
    Home blocked;
    // The parent must exist before a plain file can take the config folder's name, which makes
    // creating that folder fail. A folder named config.json lets that step pass and makes the
    // write fail, hence the two messages.
    fs::create_directories(blocked.env.config_home());
    std::ofstream(blocked.manager.config_dir()) << "x";
    EXPECT_TRUE(save_config(blocked.manager, config).error().starts_with("创建配置目录失败: "));
    fs::remove(blocked.manager.config_dir());
    fs::create_directories(blocked.manager.config_path());
    EXPECT_TRUE(save_config(blocked.manager, config).error().starts_with("写入配置文件失败: "));
}

TEST(SaveConfig, ParallelWritersNeverLeaveATornFile) {
    Home home;
    AppConfig config = make_default_config(1);
    // 200 names of 100 characters give over 20,000 bytes, so a half-written file would be easier
    // to catch than with a short record.
    config.recent_folders.assign(200, std::string(100, 'f'));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) ASSERT_TRUE(save_config(home.manager, config));
        });
    }
    std::thread reader([&] {
        for (int i = 0; i < 100; ++i) {
            // Before the first save there is no file, so a failed read is passed over. Text that
            // could be read has to decode.
            if (auto text = common::read_file(home.manager.config_path())) {
                EXPECT_TRUE(decode_app_config_text(*text)) << "torn file seen";
            }
        }
    });
    // The threads use home and config by reference, so they must end before either goes away.
    for (auto& w : writers) w.join();
    reader.join();
    EXPECT_TRUE(read_config(home.manager));
}

TEST(ConfigTokens, ReadAndSaveByStoredAndRunTimeFingerprint) {
    const std::string pinned = *encrypt_token("secret-token", machine_fingerprint, token_salt());
    struct Case {
        const char* name;
        std::string stored_token;
        bool stored_fingerprint;
        std::string machine_id;  // empty: unreadable
        std::optional<std::string> read_back;
        std::string err_line;
    };
    // A bad token does not fail the read; it is cleared and the reason is printed. In the third
    // row an upper-case id still gives the right key. In the fourth the stored fingerprint is
    // right but the machine's is not, and decryption fails, so the run-time fingerprint is the
    // key. With no stored fingerprint the token comes back as stored, still encrypted, and the
    // unreadable machine-id does not matter.
    const Case cases[] = {
        {"earlier plain token", "eyJabc", true, "0123456789abcdef0123456789abcdef", "eyJabc", ""},
        {"empty token", "", true, "0123456789abcdef0123456789abcdef", std::nullopt,
         "[tarnwick] token 解密失败，清除 token: 密文数据过短\n"},
        {"right key", pinned, true, "0123456789ABCDEF0123456789ABCDEF", "secret-token", ""},
        {"other machine", pinned, true, "ffffffffffffffffffffffffffffffff", std::nullopt,
         "[tarnwick] token 解密失败，清除 token: AES-GCM 解密失败: authentication failed\n"},
        {"no stored fingerprint", pinned, false, "", pinned, ""},
    };
    for (const auto& c : cases) {
        Home home;
        if (c.machine_id.empty())
            fs::remove(home.machine_id);
        else
            home.set_machine_id(c.machine_id + "\n");
        const std::string fingerprint =
            c.stored_fingerprint ? std::string("\"") + machine_fingerprint + "\"" : "null";
        home.write_config(record_with("\"systemFingerprint\": " + fingerprint +
                                      ", \"token\": " + nlohmann::json(c.stored_token).dump()));
        testing::internal::CaptureStderr();
        auto config = read_config(home.manager);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(config) << c.name;
        EXPECT_EQ(config->token, c.read_back) << c.name;
        EXPECT_EQ(err, c.err_line) << c.name;
        // The encrypted text must stay out of the error output even when it cannot be decrypted.
        EXPECT_EQ(err.find(pinned), std::string::npos);
    }

    // A plain earlier token is encrypted at the next save, and reads back.
    Home home;
    home.write_config(record_with(std::string("\"systemFingerprint\": \"") + machine_fingerprint +
                                  "\", \"token\": \"eyJplain\", \"refreshToken\": \"\""));
    testing::internal::CaptureStderr();
    auto config = read_config(home.manager);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(config->refresh_token);  // "" does not decrypt
    config->refresh_token = "";           // an empty text is saved as it is
    ASSERT_TRUE(save_config(home.manager, *config));
    auto stored = home.stored();
    EXPECT_NE(stored["token"], "eyJplain");
    EXPECT_EQ(*decrypt_token(stored["token"].get<std::string>(), machine_fingerprint, token_salt()),
              "eyJplain");
    EXPECT_EQ(stored["refreshToken"], "");

    // Without a run-time fingerprint a token cannot be saved; without a token nothing is needed.
    fs::remove(home.machine_id);
    auto refused = save_config(home.manager, *config);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("加密 token 失败: 读取 machine-id 失败: ")) << refused.error();
    // The refresh token is still the empty text set above. It needs no encryption, so with the
    // token gone the save succeeds although the machine-id cannot be read.
    config->token.reset();
    EXPECT_TRUE(save_config(home.manager, *config));

    // Without a stored fingerprint a token is never written.
    config->system_fingerprint.reset();
    config->token = "eyJplain";
    // The save reports success and drops the token. The machine-id file is still missing, so no
    // key was available either.
    ASSERT_TRUE(save_config(home.manager, *config));
    EXPECT_TRUE(home.stored()["token"].is_null());
}

// A round trip would still pass if the salt, the key derivation or the encrypted layout changed
// for both directions at once. A stored file does not follow such a change, so this shows whether
// tokens saved earlier can still be read.
TEST(ConfigTokens, FixtureInStoredFormatDecrypts) {
    Home home;
    std::string fixture = *common::read_file(fs::path(TARNWICK_SOURCE_DIR) /
                                             "desktop/tests/config/fixtures/config-with-token.json");
    home.write_config(fixture);
    auto config = read_config(home.manager);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->token, "pinned-token-值");
}

TEST(LoadConfig, Scenarios) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: none
        bool expect_saved;
        std::string out_contains;
    };
    const std::string current_facts =
        "\"systemPlatform\": \"linux\", \"systemArch\": \"x86_64\", \"systemOsVersion\": ";
    // Any difference in version is treated as an upgrade in these rows: 9.0.0 goes to 1.5.0 just
    // as 1.4.2 does, and both lose the serviceVersion "7".
    const Case cases[] = {
        {"no file", std::nullopt, true, "配置文件不存在，创建默认配置"},
        {"older version",
         R"({"version": "1.4.2", "firstLaunch": false, "workspace": "/tmp", "serviceVersion": "7"})", true,
         "检测到应用版本升级: 1.4.2 -> 1.5.0，重置 service_version 为 null"},
        {"newer version",
         R"({"version": "9.0.0", "firstLaunch": false, "workspace": "/tmp", "serviceVersion": "7"})", true,
         "检测到应用版本升级: 9.0.0 -> 1.5.0"},
        {"workspace null", R"({"version": "1.5.0", "firstLaunch": false})", true, "已补充默认工作目录"},
    };
    for (const auto& c : cases) {
        Home home;
        if (c.file) home.write_config(*c.file);
        testing::internal::CaptureStdout();
        auto config = load_config(home.manager);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(config) << c.name << ": " << config.error();
        EXPECT_NE(out.find(c.out_contains), std::string::npos) << c.name << ": " << out;
        // Looks at the file and not at the returned record, which proves that the changes were
        // saved.
        auto stored = home.stored();
        EXPECT_EQ(stored["version"], "1.5.0") << c.name;
        EXPECT_TRUE(stored["serviceVersion"].is_null()) << c.name;
        // This value and the next tie the test to a Linux x86_64 machine.
        EXPECT_EQ(stored["systemPlatform"], "linux") << c.name;
        EXPECT_EQ(stored["systemArch"], "x86_64") << c.name;
        EXPECT_TRUE(stored["workspace"].is_string()) << c.name;
        EXPECT_TRUE(fs::is_directory(stored["workspace"].get<std::string>())) << c.name;
    }
    // A fresh default: the workspace is the default folder and it exists.
    {
        Home home;
        testing::internal::CaptureStdout();
        auto config = load_config(home.manager);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(config->workspace, (home.env.documents() / "Tarnwick").string());
        EXPECT_TRUE(config->first_launch);
        EXPECT_TRUE(config->back_open);
        // The bound is in milliseconds; a time in seconds would be about a thousand times smaller
        // and fail.
        EXPECT_TRUE(config->updated_at && *config->updated_at > 1700000000000u);
    }
}

TEST(LoadConfig, CorruptFileIsKeptAsideAndMissingWorkspaceCreated) {
    Home home;
    // The text is 12 characters long and stops where a value should begin, so the error names
    // column 12.
    home.write_config("{\"version\": ");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto config = load_config(home.manager);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(config) << config.error();
    EXPECT_NE(err.find("配置文件损坏或格式错误: 解析配置文件失败: EOF while parsing a value at line 1 column "
                       "12，重新创建"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("损坏的配置文件已另存为: "), std::string::npos);
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(home.manager.config_dir())) {
        if (entry.path().filename().string().starts_with("config.json.corrupt-")) {
            ++kept;
            EXPECT_EQ(*common::read_file(entry.path()), "{\"version\": ");
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(home.stored()["firstLaunch"].get<bool>());

    // A workspace missing on disk is created.
    const fs::path workspace = home.env.root() / "gone" / "ws";
    // Swaps the four characters of /tmp for a path whose parent is missing as well, so two folders
    // have to be created.
    home.write_config(record_with("").replace(record_with("").find("/tmp"), 4, workspace.string()));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load_config(home.manager));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("已创建工作目录: " + workspace.string()),
              std::string::npos);
    EXPECT_TRUE(fs::is_directory(workspace));
}

TEST(LoadConfig, NothingChangedLeavesTheFileUntouched) {
    Home home;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load_config(home.manager));
    const std::string before = home.file();
    struct stat first {};
    ::stat(home.manager.config_path().c_str(), &first);
    ASSERT_TRUE(load_config(home.manager));
    testing::internal::GetCapturedStdout();
    struct stat second {};
    ::stat(home.manager.config_path().c_str(), &second);
    // A save puts a new file in place, so the inode would change even if the bytes did not.
    // Comparing the text alone would miss a needless rewrite.
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(home.file(), before);
}

}  // namespace
