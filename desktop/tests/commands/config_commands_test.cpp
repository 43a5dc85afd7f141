/*
 * Checks the configuration commands by calling their bodies straight from the command table, with
 * no main loop or responder in between. Each test builds its own Shell with a temporary home, a
 * config manager and a fixed machine identifier. load_config has to run before get_config can
 * succeed; from there the tests follow a record through the commands to the files on disk.
 */
#include "commands/config_commands.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "base/async_runtime.hpp"
#include "common/file_io.hpp"
#include "config/config_manager.hpp"
#include "config/config_store.hpp"
#include "config/engine_config.hpp"
#include "device_id/device_identity.hpp"
#include "framework/application.hpp"
#include "framework/facility.hpp"
#include "platform/machine_id.hpp"
#include "support/no_window_application.hpp"
#include "support/temp_env.hpp"
#include "system/machine_identity.hpp"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

// Members are initialised in declaration order. app takes application, states and runtime, and
// both app and manager take folders from env, so those members must stay above them.
struct Shell {
    test_support::TempEnv env;
    test_support::NoWindowApplication application;
    base::StateRegistry states;
    base::AsyncRuntime runtime{1};
    base::AppHandle app{application, states, runtime, env.root() / "resources"};
    base::CommandTable table;
    std::shared_ptr<config::ConfigManager> manager = std::make_shared<config::ConfigManager>(
        env.config_home() / "app", env.config_home() / "app" / "config.json", env.documents() / "Tarnwick");

    /// What the engine-configuration commands hand their written file to.
    config::ConfigVariableResolver resolver;

    Shell() {
        // The member is looked up when a command calls back, not at registration, so a test can
        // assign resolver after construction. While it is empty the callback does nothing.
        commands::register_config_commands(table, [this](const fs::path& engine, const fs::path& resources) {
            if (resolver) resolver(engine, resources);
        });
        states.manage(manager);
        std::ofstream(env.root() / "machine-id") << "0123456789abcdef0123456789abcdef\n";
        // Device identity then depends on the file just written and not on the machine running the
        // test. The path is captured by value, so the source holds no reference to this object.
        system::set_machine_guid_source(
            [p = env.root() / "machine-id"] { return platform::read_machine_guid_from({p}); });
    }
    // The source is set outside this object and would outlive it, so it is cleared here, before
    // env is destroyed.
    ~Shell() { system::set_machine_guid_source({}); }

    // Runs one command body synchronously and returns its result or error text. The name must be a
    // registered one, as the lookup is used without a check.
    common::result<nlohmann::json> call(const std::string& name,
                                        nlohmann::json body = nlohmann::json::object()) {
        framework::Body payload = body;
        base::CommandArgs args(name, payload, app);
        // Discards what the command prints. googletest allows one standard output capture at a
        // time, so a test must end its own capture before it calls this.
        testing::internal::CaptureStdout();
        auto result = table.find(name)->body(args);
        testing::internal::GetCapturedStdout();
        return result;
    }
};

TEST(ConfigCommands, BootSequenceThroughTheTable) {
    Shell shell;
    std::vector<std::pair<fs::path, fs::path>> resolved;
    shell.resolver = [&](const fs::path& engine, const fs::path& resources) {
        resolved.emplace_back(engine, resources);
    };

    testing::internal::CaptureStdout();
    ASSERT_TRUE(config::load_config(*shell.manager));
    testing::internal::GetCapturedStdout();
    auto config = shell.call("get_config");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->size(), 22u);
    // The key is present but null until init_device_id has run.
    EXPECT_TRUE((*config)["deviceId"].is_null());

    auto id = shell.call("init_device_id");
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(device_id::is_valid_uuid_v4(id->get<std::string>()));
    EXPECT_EQ(*shell.call("verify_device_id"), true);

    // An empty token is not an error: the command answers null and engine.json still gets written.
    auto fetched = shell.call("fetch_and_merge_remote_config", {{"token", ""}, {"deviceId", *id}});
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_TRUE(fetched->is_null());
    EXPECT_TRUE(fs::exists(shell.manager->config_dir() / "engine.json"));
    // Only the fetch may have triggered the callback so far, and the assertion guards the indexing
    // below.
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].first, shell.manager->config_dir() / "engine.json");
    EXPECT_EQ(resolved[0].second, shell.env.root() / "resources");

    // Nothing has created the debug file, so this error comes from the command's body, while the
    // next one comes from decoding its arguments.
    EXPECT_EQ(shell.call("use_debug_config").error(), "未找到调试配置文件 engine.debug.json");
    EXPECT_EQ(shell.call("fetch_and_merge_remote_config", {{"token", "t"}}).error(),
              "invalid args `deviceId` for command `fetch_and_merge_remote_config`: command "
              "fetch_and_merge_remote_config missing required key deviceId");
}

TEST(ConfigCommands, UpdateConfigDecodesTheWholeRecord) {
    Shell shell;
    // No configuration has been loaded into this fresh home, so there is no file to read yet.
    EXPECT_TRUE(shell.call("get_config").error().starts_with("读取配置文件失败: "));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(config::load_config(*shell.manager));
    testing::internal::GetCapturedStdout();
    auto current = *shell.call("get_config");
    // A record without this key must still be accepted, and the stored value must read back as
    // true.
    current.erase("backOpen");
    current["recentFolders"] = {"/a"};
    ASSERT_TRUE(shell.call("update_config", {{"config", current}}));
    auto stored = *config::read_config(*shell.manager);
    EXPECT_TRUE(stored.back_open);
    EXPECT_EQ(stored.recent_folders, std::vector<std::string>{"/a"});

    // Keeps the file's exact text, to show that a refused update writes nothing.
    const std::string before = *common::read_file(shell.manager->config_path());
    // Decoding stops at a missing required field. The expected errors name the field or the JSON
    // type but do not repeat the values passed in, such as the token.
    auto refused = shell.call("update_config", {{"config", {{"version", "1.5.0"}, {"token", "secret"}}}});
    EXPECT_EQ(refused.error(),
              "invalid args `config` for command `update_config`: missing field `firstLaunch`");
    EXPECT_EQ(*common::read_file(shell.manager->config_path()), before);
    EXPECT_EQ(
        shell.call("update_config", {{"config", "secret-text"}}).error(),
        "invalid args `config` for command `update_config`: invalid type: string, expected struct AppConfig");
}

}  // namespace
