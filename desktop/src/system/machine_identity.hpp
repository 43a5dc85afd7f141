#pragma once
/// Facts that identify this machine: the fingerprint of its GUID and its physical MAC address.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/network_interfaces.hpp"

namespace tarnwick::system {

/// SHA-256 (lower-case hex) of the trimmed, upper-cased GUID, which must be 36 bytes.
common::result<std::string> fingerprint_from_guid(std::string_view guid_output);

/// Where the machine GUID is read from; the product uses the platform's.
using MachineGuidSource = std::function<common::result<std::string>()>;
/// Replaces the machine GUID source (for tests); an empty function restores the platform's.
void set_machine_guid_source(MachineGuidSource source);

/// The fingerprint of this machine, computed afresh on every call.
common::result<std::string> get_system_fingerprint();

/// The first physical adapter by name among `interfaces`: its name and "aa:bb:cc:dd:ee:ff".
common::result<std::pair<std::string, std::string>> select_physical_mac(
    const std::vector<platform::NetworkInterface>& interfaces);

/// The MAC address of this machine's first physical adapter.
common::result<std::string> get_physical_mac_address();

}  // namespace tarnwick::system
