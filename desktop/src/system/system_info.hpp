#pragma once
/// The host facts reported to the page and stored in the configuration.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwick::system {

/// The platform name of this build (a constant, not detected).
inline constexpr std::string_view platform_name = "linux";
/// The processor architecture of this build (a constant, not detected).
inline constexpr std::string_view arch_name = "x86_64";

/// Six texts, each "Unknown" when unavailable (except the OS version, which always has a value).
struct SystemInfo {
    std::string platform;
    std::string arch;
    std::string hostname;
    std::string os_version;
    std::string kernel_version;
    std::string mac_address;
};

/// The record with its keys in their fixed order.
nlohmann::ordered_json to_json(const SystemInfo& info);

/// The host name, or "Unknown" when it cannot be read or is not valid UTF-8.
std::string host_name();
/// The kernel release, or "Unknown".
std::string kernel_release();
/// Everything at once; never fails.
SystemInfo get_system_info();

/// The Windows OS version text from the registry's build number and major version:
/// a build of 22000 or more is major 11; "major (build)", major 0 when unreadable.
std::string windows_os_version(const std::optional<std::string>& build, std::optional<std::uint32_t> major);
/// The Windows kernel version text: the build as read, or "Unknown".
std::string windows_kernel_version(const std::optional<std::string>& build);

}  // namespace tarnwick::system
