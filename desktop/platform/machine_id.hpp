#pragma once
/// The machine's stable identifier, in the GUID form the device fingerprint is computed from.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace platform {

/// 32 hexadecimal characters as 8-4-4-4-12; any other text (after trimming) passes unchanged.
std::string format_machine_id(std::string_view raw);

/// Reads the first readable file of `sources`, trimmed and formatted as above.
/// Failure: "读取 machine-id 失败: {system error}".
common::result<std::string> read_machine_guid_from(const std::vector<std::filesystem::path>& sources);

/// The machine GUID of this system (/etc/machine-id, else /var/lib/dbus/machine-id).
common::result<std::string> read_machine_guid();

}  // namespace platform
