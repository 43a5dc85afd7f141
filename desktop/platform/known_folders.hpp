#pragma once
/// The user's known folders, resolved from the environment each time they are asked for.

#include <filesystem>

#include "common/result.hpp"

namespace platform {

/// Roaming application data: $XDG_CONFIG_HOME, else ~/.config.
common::result<std::filesystem::path> roaming_app_data_dir();
/// Local application data: $XDG_DATA_HOME, else ~/.local/share.
common::result<std::filesystem::path> local_app_data_dir();
/// The documents folder: $XDG_DOCUMENTS_DIR, else the user-dirs entry, else ~/Documents.
common::result<std::filesystem::path> documents_dir();
/// The profile (home) folder: $HOME.
common::result<std::filesystem::path> home_dir();
/// The temporary folder: $TMPDIR, else the system default.
std::filesystem::path temp_dir();

}  // namespace platform
