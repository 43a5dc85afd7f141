#pragma once
/// Commands about the app's own folders and the host system.

#include "base/command_table.hpp"

namespace tarnwick::commands {

/// get_app_data_dir, get_system_info, show_in_folder and open_about_window.
void register_system_commands(base::CommandTable& table);

}  // namespace tarnwick::commands
