/*
 * Fills one command table area by area; for a repeated name the later registration replaces the
 * earlier.
 */
#include "lib/command_list.hpp"

#include "commands/app_commands.hpp"
#include "commands/system_commands.hpp"

namespace tarnwick::lib {

CommandTable build_command_table() {
    CommandTable table;
    commands::register_app_commands(table);
    commands::register_system_commands(table);
    return table;
}

}  // namespace tarnwick::lib
