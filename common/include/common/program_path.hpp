#pragma once
/// Where the running program's own file is, as the system records it.

#include <filesystem>

#include "common/result.hpp"

namespace common {

/// The running program's own file.
result<std::filesystem::path> program_file();

/// The folder that holds the running program's own file.
result<std::filesystem::path> program_folder();

}  // namespace common
