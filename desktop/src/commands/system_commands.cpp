/*
 * Registers commands that answer with the app data folder and system information, reveal a path in
 * the file manager and open the about window. The first two are synchronous and take no arguments;
 * the others are asynchronous, and the about window is opened by work posted to the main thread.
 */
#include "commands/system_commands.hpp"

#include <future>
#include <memory>

#include "about/about_window.hpp"
#include "base/app_paths.hpp"
#include "common/text.hpp"
#include "framework/application.hpp"
#include "system/folder_reveal.hpp"
#include "system/system_info.hpp"

namespace tarnwick::commands {

void register_system_commands(base::CommandTable& table) {
    table.add("get_app_data_dir", base::Runs::sync, [](base::CommandArgs&) -> common::result<nlohmann::json> {
        auto dir = base::app_data_dir();
        if (!dir) return common::fail(dir.error());
        return common::path_to_text(*dir);
    });
    table.add("get_system_info", base::Runs::sync,
              [](base::CommandArgs&) -> common::result<framework::OrderedJson> {
                  return system::to_json(system::get_system_info());
              });
    table.add("show_in_folder", base::Runs::async,
              [](base::CommandArgs& args) -> common::result<nlohmann::json> {
                  auto path = args.text("path");
                  if (!path) return common::fail(path.error());
                  if (auto shown = system::show_in_folder(*path); !shown) return common::fail(shown.error());
                  return base::null_value();
              });
    table.add("open_about_window", base::Runs::async,
              [](base::CommandArgs& args) -> common::result<nlohmann::json> {
                  // Windows belong to the main thread: hand the work over and wait for its answer.
                  framework::Application& app = args.app().application();
                  // A promise can only be moved, so shared ownership keeps the posted callable
                  // copyable and the promise alive for both sides.
                  auto answer = std::make_shared<std::promise<common::status>>();
                  std::future<common::status> outcome = answer->get_future();
                  app.post([&app, answer] { answer->set_value(about::open_about_window(app)); });
                  // Blocks until the posted call has set its status. This must not run on the
                  // thread that serves posted work, or the wait would hold up the very call it
                  // waits for.
                  if (auto opened = outcome.get(); !opened) return common::fail(opened.error());
                  return base::null_value();
              });
}

}  // namespace tarnwick::commands
