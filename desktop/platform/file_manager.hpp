#pragma once
/// Showing a folder, or a file inside its folder, in the desktop's file manager.

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace platform {

/// The file:// URI of an absolute or relative path (made absolute), percent-encoded.
std::string file_uri(const std::filesystem::path& path);

/// Opens `folder` in the file manager. Does not wait for it; the error text is the system's. What
/// a program started for it printed is put in `printed` instead of reaching our output.
common::status reveal_folder(const std::filesystem::path& folder, std::string& printed);
/// Opens the folder of `file` with the file selected where the file manager can do that.
common::status reveal_file(const std::filesystem::path& file, std::string& printed);

}  // namespace platform
