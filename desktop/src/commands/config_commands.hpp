#pragma once
/// Commands of the configuration, the device identity and the engine configuration.

#include "base/command_table.hpp"
#include "config/engine_config.hpp"

namespace tarnwick::commands {

/// get_config, update_config, init_device_id, verify_device_id, use_debug_config,
/// fetch_and_merge_remote_config. The last two hand the engine file they wrote to
/// `resolve_variables`.
void register_config_commands(base::CommandTable& table, config::ConfigVariableResolver resolve_variables);

}  // namespace tarnwick::commands
