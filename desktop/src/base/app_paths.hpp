#pragma once
/// The application's own folders, derived from the known folders and the identifier.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace tarnwick::base {

inline constexpr std::string_view product_name = "Tarnwick";
inline constexpr std::string_view app_version = "1.5.0";
inline constexpr std::string_view app_identifier = "com.velbra.tarnwick-desktop";

/// Roaming app data joined with the identifier (not created).
common::result<std::filesystem::path> app_data_dir();
/// Local app data joined with the identifier (not created).
common::result<std::filesystem::path> app_local_data_dir();
/// The app's log folder: local app data / identifier / logs (not created).
common::result<std::filesystem::path> app_log_dir();

}  // namespace tarnwick::base
