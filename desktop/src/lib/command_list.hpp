#pragma once
/// The shell's whole command table.

#include "lib/command_table.hpp"

namespace tarnwick::lib {

/// Every area's commands, registered area by area.
CommandTable build_command_table();

}  // namespace tarnwick::lib
