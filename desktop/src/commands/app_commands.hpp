#pragma once
/// Commands that end the application.

#include "base/command_table.hpp"

namespace tarnwick::commands {

/// exit_app and force_exit_app: both ask for the orderly exit with code 0 and answer null.
void register_app_commands(base::CommandTable& table);

}  // namespace tarnwick::commands
