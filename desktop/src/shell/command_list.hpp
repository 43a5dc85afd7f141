#pragma once
/// The shell's whole command table.

#include "base/command_table.hpp"

namespace tarnwick::shell {

/// Every area's commands, registered area by area.
base::CommandTable build_command_table();

}  // namespace tarnwick::shell
