#pragma once
/// How the tray, the close button and a second launch act on the main window.

#include <string>
#include <string_view>
#include <vector>

#include "framework/application.hpp"
#include "framework/tray.hpp"

namespace tarnwick::shell {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view tray_item_show_window = "show_window";
inline constexpr std::string_view tray_item_quit = "quit";

/// "quit" asks for the orderly exit with code 0; "show_window" shows, unminimises and focuses `main`.
void on_tray_menu_event(framework::Application& app, std::string_view id);
/// A left-button click in the released state shows, unminimises and focuses `main`.
void on_tray_icon_event(framework::Application& app, const framework::TrayIconEvent& event);
/// Closing `main` only hides it; every other window closes.
void on_main_window_close_requested(framework::Application& app, framework::CloseRequest& request);
/// A second launch: unminimises, shows and focuses `main`. Its arguments are not used.
void activate_existing_instance(framework::Application& app, const std::vector<std::string>& args,
                                const std::string& cwd);

/// Builds the tray menu and icon with the handlers above; a failure is fatal.
/// The tray lives until the process ends.
void create_shell_tray(framework::Application& app);

}  // namespace tarnwick::shell
