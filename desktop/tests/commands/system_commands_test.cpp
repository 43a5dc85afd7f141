#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/async_runtime.hpp"
#include "base/command_table.hpp"
#include "commands/system_commands.hpp"
#include "support/queue_application.hpp"

namespace tarnwick::commands {
namespace {

// The page reads the record's keys in the order the answer carries them, so the order is
// checked on the answer as it leaves the command table, not on the record builder.
TEST(SystemCommands, SystemInfoAnswerKeepsItsKeyOrder) {
    test_support::QueueApplication application;
    base::StateRegistry states;
    base::AsyncRuntime runtime{1};
    base::AppHandle app(application, states, runtime, {});
    base::CommandTable table;
    register_system_commands(table);

    framework::OrderedJson answer;
    bool ok = false;
    framework::Invocation invocation{
        "get_system_info", nlohmann::json::object(), "main",
        std::make_shared<framework::Responder>([&](bool given_ok, framework::OrderedJson value) {
            ok = given_ok;
            answer = std::move(value);
        })};
    ASSERT_TRUE(base::invoke_handler(table, app, invocation));
    ASSERT_TRUE(ok) << answer.dump();
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"platform", "arch", "hostname", "os_version", "kernel_version",
                                              "mac_address"}));
    EXPECT_EQ(answer.dump().find("{\"platform\":\"linux\",\"arch\":\"x86_64\","), 0u) << answer.dump();
}

}  // namespace
}  // namespace tarnwick::commands
