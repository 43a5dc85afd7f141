#pragma once
/// The desktop driver's permission probe.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellkin::services {

/// What the desktop lets the companion do, with hints for each missing permission.
struct PermissionReport {
    std::string platform;
    bool accessibility = false;
    bool screen_recording = false;
    std::vector<std::string> messages;
};

/// Probes the permissions; it returns without waiting. On this platform everything is granted.
PermissionReport check_macos_permissions();

/// The report with the keys `platform`, `accessibility`, `screen_recording`, `messages` in that order.
nlohmann::ordered_json write_report(const PermissionReport& report);

}  // namespace pellkin::services
