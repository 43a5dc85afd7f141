#pragma once
/// Commands of the self-update: download, staged-installer look-up and installer start.

#include "base/command_table.hpp"

namespace tarnwick::commands {

/// download_update, find_downloaded_installer, install_update, install_update_macos, get_download_dir.
void register_update_commands(base::CommandTable& table);

}  // namespace tarnwick::commands
