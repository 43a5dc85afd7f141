#pragma once
/// The installation's device identifier, the machine fingerprint and the physical MAC address.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/app_config.hpp"
#include "config/config_manager.hpp"

namespace tarnwick::device_id {

/// Position checks of a random UUID: hyphens at 8, 13, 18, 23, "4" at 14, variant at 19.
bool is_valid_uuid_v4(std::string_view text);

/// A new random UUID version 4 in lower case.
std::string generate_device_id();

/// Brings the record to the current identity scheme; true when it changed something. Saves nothing.
common::result<bool> migrate_device_id(config::AppConfig& config, const std::string& fingerprint);

/// Creates (or migrates) and saves the device identifier; answers it.
common::result<std::string> init_device_id(const config::ConfigManager& manager);

/// Checks the stored identifier, migrating and saving when needed; true or an error.
common::result<bool> verify_device_id(const config::ConfigManager& manager);

}  // namespace tarnwick::device_id
