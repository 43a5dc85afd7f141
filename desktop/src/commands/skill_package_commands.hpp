#pragma once
/// The skill package commands of the IPC table: imports, market installs and packing; their work
/// runs on the serial worker with the other skills commands.

#include "base/command_table.hpp"

namespace tarnwick::commands {

/// Adds import_skills_from_folder, import_skills_from_zip, import_skill_from_url,
/// download_and_install_skill, skill_name_exists, get_installed_builtin_skills,
/// pack_skill_to_zip, pack_directory_to_zip and write_temp_file.
void register_skill_package_commands(base::CommandTable& table);

}  // namespace tarnwick::commands
