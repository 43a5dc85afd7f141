#pragma once
/// The installation's device identifier, the machine fingerprint and the physical MAC address.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "config/app_config.hpp"
#include "config/config_manager.hpp"
#include "platform/network_interfaces.hpp"

namespace tarnwick::device_id {

/// Position checks of a random UUID: hyphens at 8, 13, 18, 23, "4" at 14, variant at 19.
bool is_valid_uuid_v4(std::string_view text);

/// A new random UUID version 4 in lower case.
std::string generate_device_id();

/// SHA-256 (lower-case hex) of the trimmed, upper-cased GUID, which must be 36 bytes.
common::result<std::string> fingerprint_from_guid(std::string_view guid_output);

/// Where the machine GUID is read from; the product uses the platform's.
using MachineGuidSource = std::function<common::result<std::string>()>;
/// Replaces the machine GUID source (for tests); an empty function restores the platform's.
void set_machine_guid_source(MachineGuidSource source);

/// The fingerprint of this machine, computed afresh on every call.
common::result<std::string> get_system_fingerprint();

/// Brings the record to the current identity scheme; true when it changed something. Saves nothing.
common::result<bool> migrate_device_id(config::AppConfig& config, const std::string& fingerprint);

/// Creates (or migrates) and saves the device identifier; answers it.
common::result<std::string> init_device_id(const config::ConfigManager& manager);

/// Checks the stored identifier, migrating and saving when needed; true or an error.
common::result<bool> verify_device_id(const config::ConfigManager& manager);

/// The first physical adapter by name among `interfaces`: its name and "aa:bb:cc:dd:ee:ff".
common::result<std::pair<std::string, std::string>> select_physical_mac(
    const std::vector<platform::NetworkInterface>& interfaces);

/// The MAC address of this machine's first physical adapter.
common::result<std::string> get_physical_mac_address();

}  // namespace tarnwick::device_id
