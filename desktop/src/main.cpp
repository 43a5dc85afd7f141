// Program entry of the desktop shell.
#include <chrono>
#include <cstdio>
#include <string_view>

#include <spdlog/spdlog.h>

#include "commands/system_commands.hpp"
#include "framework/application.hpp"
#include "lib/app_context.hpp"
#include "lib/async_runtime.hpp"
#include "lib/command_table.hpp"

const framework::AssetTable& web_assets();

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") automation = true;
    }

    auto application = framework::Application::create(tarnwick::lib::build_app_context(web_assets(), automation));
    if (!application) {
        std::fprintf(stderr, "[tarnwick] %s\n", application.error().c_str());
        return 1;
    }
    framework::Application& app = **application;

    tarnwick::lib::StateRegistry states;
    tarnwick::lib::AsyncRuntime runtime(4);
    tarnwick::lib::AppHandle handle(app, states, runtime, {});
    tarnwick::lib::CommandTable table;
    tarnwick::commands::register_system_commands(table);

    app.set_command_handler([&](framework::Invocation& invocation) {
        return tarnwick::lib::invoke_handler(table, handle, invocation);
    });
    const int code = app.run();
    runtime.stop();
    return code;
}
