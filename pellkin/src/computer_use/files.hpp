#pragma once
/// The file actions: contents in Base64 between the caller and the file system.

#include <string>

#include "models/computer_actions.hpp"

namespace pellkin::computer_use {

/// An absolute path unchanged; any other joined under `base`. Nothing is normalised.
std::string resolve_path(const std::string& path, const std::string& base);

/// The media type by the lower-cased last extension of the last component.
std::string get_media_type(const std::string& path);

/// Decodes `data`, creates the missing folders and writes the file; never fails the action.
models::FileOperationResult write_file(const models::WriteFileAction& action, const std::string& base);

/// Reads the whole file as Base64 with its name, size and media type; never fails the action.
models::FileOperationResult read_file(const models::ReadFileAction& action, const std::string& base);

}  // namespace pellkin::computer_use
