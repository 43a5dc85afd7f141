#pragma once
/// The skills and plugins commands of the IPC table; their work runs on the serial worker.

#include "base/command_table.hpp"

namespace tarnwick::commands {

/// Adds init_skills, init_plugins, get_skills_list, get_skill_content, set_skill_enabled,
/// delete_custom_skill, delete_builtin_skill, delete_custom_skill_by_name, get_evolution_dashboard.
void register_skills_commands(base::CommandTable& table);

}  // namespace tarnwick::commands
