// Page facilities through the real bridge: bytes both ways, and the window operations per label.
#include <gtest/gtest.h>

#include "framework/application.hpp"
#include "framework/facilities/fs_facility.hpp"
#include "framework/facilities/window_facility.hpp"
#include "framework/facility.hpp"
#include "gui/loop_until.hpp"
#include "support/temp_env.hpp"

// Opens windows on pages of the test assets, lets each page play the scenario named in its URL,
// and judges it by the values it sends back with the report command. PageRun builds the
// application with the file and window facilities under the built-in permission table and collects
// those values. A test then runs the loop until its own condition holds, and must check timed_out
// before it reads reports, which may be empty when time ran out.
const framework::AssetTable& gui_test_assets();

namespace {

using nlohmann::json;

// The scenario travels as the URL's fragment: window("main", "filebytes") loads
// index.html#filebytes.
framework::WindowSettings window(const std::string& label, const std::string& scenario) {
    framework::WindowSettings settings;
    settings.label = label;
    settings.title = label;
    settings.url = "index.html#" + scenario;
    return settings;
}

// The command handler captures this, so a PageRun must stay where it was built. Members go in
// reverse order: app is destroyed while env still stands.
struct PageRun {
    test_support::TempEnv env;
    std::unique_ptr<framework::Application> app;
    std::vector<std::pair<std::string, json>> reports;
    bool timed_out = false;

    explicit PageRun(std::vector<framework::WindowSettings> windows) {
        framework::AppContext context;
        context.product_name = "Test";
        context.version = "0.0.1";
        context.identifier = "com.example.facilities-test";
        context.windows = std::move(windows);
        context.permissions = framework::builtin_permission_table();
        context.assets = &gui_test_assets();
        auto created = framework::Application::create(std::move(context));
        if (!created) throw std::runtime_error(created.error());
        app = std::move(*created);
        app->facilities().add(framework::make_fs_facility());
        app->facilities().add(framework::make_window_facility());
        app->set_close_listener([](framework::Application&, framework::CloseRequest&) {});
        app->set_command_handler([this](framework::Invocation& call) {
            if (call.command == "report") {
                // The page has to send a value member, since the result is dereferenced unchecked.
                reports.emplace_back(call.window_label, *framework::body_member(call.body, "value"));
                call.responder->resolve(nullptr);
                return true;
            }
            if (call.command == "temp_path") {
                call.responder->resolve((env.tmp() / "bytes.bin").string());
                return true;
            }
            return false;
        });
    }

    void run_until(std::function<bool()> finished) {
        timed_out = !gui_test::run_loop_until(*app, std::move(finished));
    }
};

TEST(FacilitiesWindow, BytesCrossTheBridgeAsBytes) {
    PageRun run({window("main", "filebytes")});
    run.run_until([&] { return !run.reports.empty(); });
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.reports[0].second, (json{{"isBytes", true}, {"same", true}}));
}

TEST(FacilitiesWindow, AboutMovesItselfAndMainIsRefused) {
    PageRun run({window("main", "ownwindow"), window("about", "ownwindow")});
    // The second report and the end of the about window may come in either order, so both are
    // waited for.
    run.run_until([&] { return run.reports.size() >= 2 && run.app->window("about") == nullptr; });
    ASSERT_FALSE(run.timed_out);
    // Reports from two windows have no fixed order, so each is judged by its label.
    for (const auto& [label, value] : run.reports) {
        if (label == "about") {
            EXPECT_EQ(value["outcome"], (json{{"hide", "ok"}, {"show", "ok"}, {"set_focus", "ok"}}));
        } else {
            EXPECT_EQ(value["outcome"]["hide"], "plugin:window|hide not allowed on window main");
            EXPECT_EQ(value["outcome"]["show"], "plugin:window|show not allowed on window main");
        }
    }
    EXPECT_NE(run.app->window("main"), nullptr);
}

}  // namespace
