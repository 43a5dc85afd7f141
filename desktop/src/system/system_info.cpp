/*
 * Collects facts about the host into one structure and turns it into JSON. A host name, kernel
 * release or MAC address that cannot be had becomes a placeholder text, so gathering goes on
 * without an error. The Windows version helpers only format values passed to them.
 */
#include "system/system_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <climits>

#include "common/text.hpp"
#include "platform/os_version.hpp"
#include "system/machine_identity.hpp"

namespace tarnwick::system {

namespace {

constexpr std::string_view unknown = "Unknown";

// An unsigned decimal with one optional leading "+", as the registry's text is read.
std::optional<std::uint64_t> parse_build(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "+22631" gives 22631, while "22631a", "-1" and a number
    // beyond 64 bits give nothing.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The ordered JSON type keeps the keys in the order they are assigned here.
nlohmann::ordered_json to_json(const SystemInfo& info) {
    nlohmann::ordered_json out;
    out["platform"] = info.platform;
    out["arch"] = info.arch;
    out["hostname"] = info.hostname;
    out["os_version"] = info.os_version;
    out["kernel_version"] = info.kernel_version;
    out["mac_address"] = info.mac_address;
    return out;
}

std::string host_name() {
    // The zeroed last byte is never offered to gethostname, so the text stays terminated even if
    // the name is cut.
    char buffer[HOST_NAME_MAX + 1] = {0};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string(unknown);
    const std::string name(buffer);
    // The name ends up in JSON, and nlohmann's dump throws by default on invalid UTF-8.
    if (name.empty() || !common::is_valid_utf8(name)) return std::string(unknown);
    return name;
}

std::string kernel_release() {
    struct utsname names {};
    if (::uname(&names) != 0 || names.release[0] == '\0') return std::string(unknown);
    return names.release;
}

SystemInfo get_system_info() {
    SystemInfo info;
    info.platform = std::string(platform_name);
    info.arch = std::string(arch_name);
    info.hostname = host_name();
    info.os_version = platform::os_version();
    info.kernel_version = kernel_release();
    auto mac = get_physical_mac_address();
    info.mac_address = mac ? *mac : std::string(unknown);
    return info;
}

std::string windows_os_version(const std::optional<std::string>& build, std::optional<std::uint32_t> major) {
    const std::string build_text = build.value_or("");
    const auto number = parse_build(build_text);
    // Builds from 22000 on count as 11 whatever `major` says: "22631" with 10 gives "11 (22631)",
    // "19045" with 10 gives "10 (19045)", and with both absent the result is "0 ()".
    const std::uint64_t major_number = number && *number >= 22000 ? 11 : major.value_or(0);
    return std::to_string(major_number) + " (" + build_text + ")";
}

std::string windows_kernel_version(const std::optional<std::string>& build) {
    return build ? *build : std::string(unknown);
}

}  // namespace tarnwick::system
