// open_about_window behind the real framework: one hidden window, brought forward, rebuilt after a close.
#include <gtest/gtest.h>

#include <glib.h>

#include "base/async_runtime.hpp"
#include "framework/application.hpp"
#include "shell/command_list.hpp"
#include "support/temp_env.hpp"

const framework::AssetTable& gui_test_assets();

namespace {

using nlohmann::json;

struct Observed {
    bool exists = false;
    bool visible = false;
};

TEST(AboutWindow, OpensOnceHiddenThenShowsAndIsRebuiltAfterClose) {
    test_support::TempEnv env;
    framework::AppContext context;
    context.product_name = "Test";
    context.version = "0.0.1";
    context.identifier = "com.example.about-window-test";
    framework::WindowSettings main;
    main.label = "main";
    context.windows.push_back(main);
    context.assets = &gui_test_assets();
    auto created = framework::Application::create(std::move(context));
    ASSERT_TRUE(created) << created.error();
    framework::Application& app = **created;

    tarnwick::base::StateRegistry states;
    tarnwick::base::AsyncRuntime runtime(1);
    tarnwick::base::AppHandle handle(app, states, runtime, {});
    const tarnwick::base::CommandTable table = tarnwick::shell::build_command_table();
    const tarnwick::base::Command* command = table.find("open_about_window");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->runs, tarnwick::base::Runs::async);

    const framework::Body body = json::object();
    std::vector<std::string> answers;
    std::vector<Observed> seen;
    const auto call = [&] {
        tarnwick::base::CommandArgs args("open_about_window", body, handle);
        auto answer = command->body(args);
        answers.push_back(answer ? answer->dump() : "error: " + answer.error());
    };
    // Runs on the main thread, like every window check.
    const auto observe = [&] {
        framework::Window* about = app.window("about");
        seen.push_back({about != nullptr, about != nullptr && about->is_visible()});
    };

    app.set_setup_hook([&](framework::Application&) {
        runtime.spawn([&] {
            call();
            app.post(observe);
            call();
            app.post([&] {
                observe();
                if (framework::Window* about = app.window("about")) about->close();
                observe();
                runtime.spawn([&] {
                    call();
                    app.post([&] {
                        observe();
                        app.request_exit(0);
                    });
                });
            });
        });
    });
    // Removed once the loop has ended: it must not fire into a later test of the same process.
    const guint guard = g_timeout_add_seconds(
        30,
        [](gpointer data) -> gboolean {
            static_cast<framework::Application*>(data)->request_exit(99);
            return G_SOURCE_REMOVE;
        },
        &app);
    EXPECT_EQ(app.run(), 0);
    g_source_remove(guard);
    runtime.stop();

    EXPECT_EQ(answers, (std::vector<std::string>{"null", "null", "null"}));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].exists);
    EXPECT_FALSE(seen[0].visible);  // the page reveals it once it has rendered
    EXPECT_TRUE(seen[1].exists);
    EXPECT_TRUE(seen[1].visible);
    EXPECT_FALSE(seen[2].exists);
    EXPECT_TRUE(seen[3].exists);
    EXPECT_FALSE(seen[3].visible);
}

}  // namespace
