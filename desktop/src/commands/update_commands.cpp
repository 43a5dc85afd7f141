/*
 * Registers the self-update commands: download an installer, find one already downloaded, start
 * it, and name the download folder. A download runs asynchronously and reports through callbacks
 * that post events to the main window, while its final path is the command's answer. Finding and
 * installing are separate later calls that resolve the same downloads folder again, so no state is
 * kept here between them.
 */
#include "commands/update_commands.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/shell_log.hpp"
#include "common/text.hpp"
#include "framework/application.hpp"
#include "update/installer_start.hpp"
#include "update/update_download.hpp"
#include "update/update_files.hpp"

namespace tarnwick::commands {

namespace {

using Answer = common::result<framework::OrderedJson>;

// The front end listens under this name, so both sides must change together.
constexpr const char* progress_event = "download-progress";

// Adds a readable prefix to the folder error for the commands that need the folder directly.
common::result<std::filesystem::path> data_downloads_dir() {
    auto folder = update::downloads_dir();
    if (!folder) return common::fail(fmt::format("获取数据目录失败: {}", folder.error()));
    return folder;
}

// Events go out from the main thread, where the windows live; `quiet` drops the warning.
void post_progress(framework::Application& app, const update::DownloadProgress& progress, bool quiet) {
    // The payload is built before posting because the progress reference belongs to the callback
    // and may be gone when the task runs. The application is captured by reference and must
    // outlive the task.
    app.post([&app, payload = framework::OrderedJson(update::to_json(progress)), quiet] {
        if (app.window("main") == nullptr) {
            if (!quiet) base::module_logger("commands")->warn("[更新] 无法获取 main 窗口");
            return;
        }
        app.emit_to("main", progress_event, payload);
    });
}

}  // namespace

void register_update_commands(base::CommandTable& table) {
    table.add("download_update", base::Runs::async, [](base::CommandArgs& args) -> Answer {
        auto url = args.text("url");
        if (!url) return common::fail(url.error());
        framework::Application& app = args.app().application();
        update::DownloadOptions options;
        // A function is passed instead of a path, so a folder error comes back through
        // download_installer and does not pass through data_downloads_dir.
        options.downloads_dir = [] { return update::downloads_dir(); };
        options.on_progress = [&app](const update::DownloadProgress& p) { post_progress(app, p, false); };
        // Sends the same event as on_progress, but a missing main window is not logged for the
        // finishing report.
        options.on_finished = [&app](const update::DownloadProgress& p) { post_progress(app, p, true); };
        auto target = update::download_installer(*url, options);
        if (!target) return common::fail(target.error());
        return common::path_to_text(*target);
    });
    table.add("find_downloaded_installer", base::Runs::sync, [](base::CommandArgs& args) -> Answer {
        auto version = args.text("version");
        if (!version) return common::fail(version.error());
        auto folder = data_downloads_dir();
        if (!folder) return common::fail(folder.error());
        auto found = update::find_installer(*folder, *version);
        if (!found) return common::fail(found.error());
        // The outer result tells whether the search worked; an empty inner optional means no
        // installer for this version, which is answered with null.
        if (!*found) return base::null_value();
        base::module_logger("commands")->info("[更新] 发现已下载安装包: {}", common::path_to_text(**found));
        return common::path_to_text(**found);
    });
    table.add("install_update", base::Runs::sync, [](base::CommandArgs& args) -> Answer {
        auto path = args.text("installerPath");
        if (!path) return common::fail(path.error());
        auto folder = data_downloads_dir();
        if (!folder) return common::fail(folder.error());
        framework::Application& app = args.app().application();
        // The installer ends the app only through this callback, which passes its exit code to
        // request_exit.
        const auto installer =
            update::UpdateInstaller::standard([&app](int code) { app.request_exit(code); });
        if (auto installed = installer.install(*path, *folder); !installed)
            return common::fail(installed.error());
        return base::null_value();
    });
    table.add("install_update_macos", base::Runs::sync, [](base::CommandArgs& args) -> Answer {
        // The argument is still checked first, so a call without a path gets the argument error
        // and any other call gets the platform message.
        if (auto path = args.text("installerPath"); !path) return common::fail(path.error());
        return common::fail("install_update_macos 仅支持 macOS");
    });
    table.add("get_download_dir", base::Runs::sync, [](base::CommandArgs&) -> Answer {
        auto folder = data_downloads_dir();
        if (!folder) return common::fail(folder.error());
        return common::path_to_text(*folder);
    });
}

}  // namespace tarnwick::commands
