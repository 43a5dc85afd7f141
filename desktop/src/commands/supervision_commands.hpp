#pragma once
/// IPC commands of the engine and companion children and of the run-state diagnostics.

#include "base/command_table.hpp"
#include "config/engine_config.hpp"

namespace tarnwick::commands {

/// Adds start_engine, get_server_url, start_pellkin, get_pellkin_url, get_diagnostics_status,
/// export_diagnostics_tar and the three diagnostics_* commands.
void register_supervision_commands(base::CommandTable& table);

/// The placeholder resolver of this build (development or not) that the engine-configuration
/// commands call after writing the engine file.
config::ConfigVariableResolver engine_config_variable_resolver();

}  // namespace tarnwick::commands
