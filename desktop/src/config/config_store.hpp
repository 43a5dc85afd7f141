#pragma once
/// Reading, saving and loading the configuration record in `config.json`.

#include "common/result.hpp"
#include "config/app_config.hpp"
#include "config/config_manager.hpp"

namespace tarnwick::config {

/// The stored record with the tokens in plain text; a token that cannot be decrypted is cleared.
common::result<AppConfig> read_config(const ConfigManager& manager);

/// Replaces `config.json` atomically (mode 0600) with the record, tokens encrypted.
common::status save_config(const ConfigManager& manager, const AppConfig& config);

/// Sets the three system members to this system's facts; true when any changed.
bool fill_system_info(AppConfig& config);

/// Writes and answers a fresh default record with the default workspace.
common::result<AppConfig> create_default_config(const ConfigManager& manager);

/// Start-up load: creates, repairs or upgrades the stored record as needed.
common::result<AppConfig> load_config(const ConfigManager& manager);

}  // namespace tarnwick::config
