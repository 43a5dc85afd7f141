#include "services/nut_service.hpp"

namespace pellkin::services {

PermissionReport check_macos_permissions() {
    // Only macOS gates pointer control and screen capture behind user permissions; elsewhere
    // the desktop is not touched and both are reported as granted.
    PermissionReport report;
    report.platform = "linux";
    report.accessibility = true;
    report.screen_recording = true;
    return report;
}

nlohmann::ordered_json write_report(const PermissionReport& report) {
    nlohmann::ordered_json out;
    out["platform"] = report.platform;
    out["accessibility"] = report.accessibility;
    out["screen_recording"] = report.screen_recording;
    out["messages"] = report.messages;
    return out;
}

}  // namespace pellkin::services
