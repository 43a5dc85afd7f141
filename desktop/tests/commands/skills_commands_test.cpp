/*
 * Checks the skills commands from invocation to answer. Arguments that do not decode are refused
 * on the spot, while accepted calls work on a serial worker and are answered through the main
 * loop, which the test thread itself turns. A test invokes a command, receives a shared Answer
 * that is filled in later, and turns the loop until it is given. The last test also runs the
 * startup install of shipped skills and plugins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "base/async_runtime.hpp"
#include "base/serial_worker.hpp"
#include "commands/skills_commands.hpp"
#include "plugins/plugins_startup.hpp"
#include "skills/skill_files.hpp"
#include "skills/skill_tree.hpp"
#include "support/queue_application.hpp"

namespace tarnwick::commands {
namespace {

using skills_test::CapturedStdout;
using skills_test::SkillsHome;
using skills_test::write_file;
namespace fs = std::filesystem;

// The fields have no lock, so a responder has to fill them on the same thread that turns the loop
// and reads them. given tells an answer that is still pending from one that failed, as ok is false
// in both cases.
struct Answer {
    bool given = false;
    bool ok = false;
    nlohmann::json value;
};

// The shell around the commands: the table, a main loop on the test thread, the serial worker.
struct Shell {
    test_support::QueueApplication application;
    base::StateRegistry states;
    base::AsyncRuntime runtime{1};
    base::AppHandle app;
    base::CommandTable table;
    std::shared_ptr<base::SerialWorker> worker = std::make_shared<base::SerialWorker>();

    explicit Shell(fs::path resources = {}) : app(application, states, runtime, std::move(resources)) {
        // Done before any command is invoked, so the commands can find the worker among the
        // managed states.
        states.manage(worker);
        register_skills_commands(table);
    }
    // Stops the worker before the members that its tasks may use are destroyed.
    ~Shell() { worker->stop(); }

    std::shared_ptr<Answer> invoke(const std::string& command,
                                   nlohmann::json args = nlohmann::json::object()) {
        // Shared between the responder and the test, so an answer that arrives late still has a
        // live object to write to.
        auto answer = std::make_shared<Answer>();
        framework::Invocation invocation{
            command, std::move(args), "main",
            std::make_shared<framework::Responder>([answer](bool ok, nlohmann::json value) {
                answer->given = true;
                answer->ok = ok;
                answer->value = std::move(value);
            })};
        // True says only that the table took the command. A refused call returns true as well, and
        // its outcome is found in the answer.
        EXPECT_TRUE(base::invoke_handler(table, app, invocation)) << command;
        return answer;
    }

    // Turns the loop until all the listed answers are in, whatever order they arrive in.
    void wait_for(const std::vector<std::shared_ptr<Answer>>& answers) {
        application.run_until([&] {
            return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a->given; });
        });
    }
};

TEST(SkillsCommands, ListingIsAnsweredOnTheMainLoop) {
    // Declared before the Shell so that it is destroyed after it, and the skills home outlasts the
    // worker.
    SkillsHome h;
    h.add_builtin("one", "one", "第一个");
    Shell shell;
    // A null search must act like no search at all, so the one built-in skill is still listed.
    auto answer = shell.invoke("get_skills_list", {{"search", nullptr}, {"pageSize", 5}});
    {
        CapturedStdout quiet;
        shell.wait_for({answer});
    }
    ASSERT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(
        answer->value,
        nlohmann::json::parse(R"({"total":1,"data":[{"id":"builtin:one","name":"one","description":"第一个",)"
                              R"("is_enabled":true,"is_builtin":true,"content":null,"source":null,)"
                              R"("updated_time":null,"version":null,"author":null,"import_source":null}]})"));
}

TEST(SkillsCommands, RefusalsAreAnsweredAtOnce) {
    SkillsHome h;
    Shell shell;
    // Each row breaks decoding in a different way: a missing key, the string "true" in place of a
    // boolean, and -1 for an unsigned number.
    const std::vector<std::pair<std::pair<std::string, nlohmann::json>, std::string>> rows{
        {{"get_skill_content", nlohmann::json::object()},
         "invalid args `skillId` for command `get_skill_content`: command get_skill_content missing required "
         "key skillId"},
        {{"set_skill_enabled", {{"skillId", "a"}, {"enabled", "true"}}},
         "invalid args `enabled` for command `set_skill_enabled`: invalid type: string, expected a boolean"},
        {{"get_skills_list", {{"pageNo", -1}}},
         "invalid args `pageNo` for command `get_skills_list`: invalid value: integer `-1`, expected u64"},
    };
    for (const auto& [call, text] : rows) {
        auto answer = shell.invoke(call.first, call.second);
        ASSERT_TRUE(answer->given) << call.first;  // no main-loop turn was needed
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->value, text);
    }
}

TEST(SkillsCommands, ConcurrentEnablementLosesNoUpdate) {
    SkillsHome h;
    Shell shell;
    std::vector<std::shared_ptr<Answer>> answers;
    // All hundred calls are issued before the loop is turned once. They change the same stored
    // list, so two overlapping read-and-write rounds could lose an entry.
    for (int i = 0; i < 100; ++i) {
        answers.push_back(shell.invoke("set_skill_enabled",
                                       {{"skillId", fmt::format("custom:s{}", i)}, {"enabled", false}}));
    }
    shell.wait_for(answers);
    for (const auto& answer : answers) EXPECT_TRUE(answer->ok) << answer->value;
    auto config = skills::load_skills_config(h.home);
    ASSERT_TRUE(config.has_value());
    ASSERT_EQ(config->disabled_skills.size(), 100u);
    // The order is checked as well as the count: the updates must be applied in the order they
    // were issued.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(config->disabled_skills[i], fmt::format("custom:s{}", i));
}

TEST(SkillsCommands, MainLoopRunsWhileTheWorkerIsBusy) {
    SkillsHome h;
    for (int i = 0; i < 300; ++i)
        h.add_custom(fmt::format("skill-{}", i), fmt::format("skill-{}", i), "a long listing");
    Shell shell;
    // Hold the worker until the main loop has handled a task of its own.
    std::promise<void> main_loop_ran;
    std::shared_future<void> ran = main_loop_ran.get_future().share();
    // Queued first, so both commands below have to wait behind it.
    shell.worker->post([ran] { ran.wait(); });
    CapturedStdout quiet;
    auto listing = shell.invoke("get_skills_list", {{"isBuiltin", false}});
    auto content = shell.invoke("get_skill_content", {{"skillId", "custom:skill-7"}});
    EXPECT_FALSE(listing->given);
    bool handled = false;
    shell.application.post([&] {
        handled = true;
        main_loop_ran.set_value();
    });
    shell.application.run_until([&] { return handled; });
    // The worker was released inside the loop's own task, so the listing's answer needs a later
    // turn of the loop to be delivered.
    EXPECT_FALSE(listing->given);
    shell.wait_for({listing, content});
    EXPECT_EQ(listing->value["total"], 300);
    EXPECT_EQ(content->value, skills_test::skill_md("skill-7", "a long listing"));
}

TEST(SkillsCommands, BodyErrorsAreRejections) {
    SkillsHome h;
    Shell shell;
    // As a path, ".." would mean the parent of the built-in folder; it must be answered like any
    // unknown skill name.
    auto missing = shell.invoke("delete_builtin_skill", {{"name", ".."}});
    // The prefix is neither builtin nor custom, which counts as a skill that does not exist and
    // not as a malformed argument.
    auto content = shell.invoke("get_skill_content", {{"skillId", "other:x"}});
    // With nothing recorded yet the dashboard still succeeds, with a total of 0.
    auto dashboard = shell.invoke("get_evolution_dashboard", {{"pageNo", 1}});
    shell.wait_for({missing, content, dashboard});
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->value, "内置技能 '..' 不存在");
    EXPECT_EQ(content->value, "技能不存在");
    EXPECT_TRUE(dashboard->ok) << dashboard->value;
    EXPECT_EQ(dashboard->value["total"], 0);
}

TEST(SkillsCommands, StartupInstallsBothAndReportsFailures) {
    SkillsHome h;
    const fs::path resources = h.env.root() / "app";
    // The Shell is given app as its resource directory, and the shipped folders sit one level
    // further down, in a resources folder of their own.
    write_file(resources / "resources/skills/s/SKILL.md", skills_test::skill_md("s", "d"));
    write_file(resources / "resources/plugins/p/README.md", "p");
    Shell shell(resources);
    {
        CapturedStdout quiet;
        plugins::install_shipped_skills_and_plugins(shell.app);
    }
    // Checked without turning the loop or waiting, so the install call must not return before the
    // worker has finished both copies.
    EXPECT_TRUE(fs::exists(h.builtin() / "s/SKILL.md"));
    EXPECT_TRUE(fs::exists(h.plugins() / "p/README.md"));

    // Both run on the worker even when the first fails, each failure one line on standard error.
    fs::remove_all(h.root());
    // A plain file now occupies the path of each target directory, so creating that directory
    // fails with "File exists".
    write_file(h.builtin(), "in the way");
    write_file(h.plugins(), "in the way");
    CapturedStdout quiet;
    // Standard output and standard error have separate captures, so this one can run while quiet
    // is active.
    testing::internal::CaptureStderr();
    plugins::install_shipped_skills_and_plugins(shell.app);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tarnwick] 初始化内置技能失败: 创建技能配置目录失败: File exists\n"
              "[tarnwick] 初始化内置插件失败: 创建插件配置目录失败: File exists\n");

    // The same failure reached through the command becomes the text of the rejection, without the
    // prefix used on standard error.
    auto command = shell.invoke("init_skills");
    shell.wait_for({command});
    EXPECT_EQ(command->value, "创建技能配置目录失败: File exists");
}

}  // namespace
}  // namespace tarnwick::commands
