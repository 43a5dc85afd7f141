#pragma once
/// IPC commands of the engine and companion children and of the run-state diagnostics.

#include "base/command_table.hpp"

namespace tarnwick::commands {

/// Adds start_engine, get_server_url, start_pellkin, get_pellkin_url, get_diagnostics_status,
/// export_diagnostics_tar and the three diagnostics_* commands; installs the placeholder resolver
/// that the engine-configuration commands call.
void register_supervision_commands(base::CommandTable& table);

}  // namespace tarnwick::commands
