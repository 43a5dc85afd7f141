/*
 * Builds the command table by handing one table to each area's register function in turn and
 * returning it by value. The configuration area also takes a variable resolver, made here and
 * passed in. An area's commands enter this table only through its call here.
 */
#include "shell/command_list.hpp"

#include "commands/app_commands.hpp"
#include "commands/config_commands.hpp"
#include "commands/skill_package_commands.hpp"
#include "commands/skills_commands.hpp"
#include "commands/supervision_commands.hpp"
#include "commands/system_commands.hpp"
#include "commands/update_commands.hpp"
#include "commands/vnc_proxy_commands.hpp"

namespace tarnwick::shell {

base::CommandTable build_command_table() {
    base::CommandTable table;
    commands::register_app_commands(table);
    commands::register_system_commands(table);
    commands::register_update_commands(table);
    commands::register_config_commands(table, commands::engine_config_variable_resolver());
    commands::register_supervision_commands(table);
    commands::register_skills_commands(table);
    commands::register_skill_package_commands(table);
    commands::register_vnc_proxy_commands(table);
    return table;
}

}  // namespace tarnwick::shell
