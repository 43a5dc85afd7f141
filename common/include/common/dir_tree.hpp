#pragma once
/// Removing a folder with everything in it, without ever following a link.

#include <filesystem>

#include "common/result.hpp"

namespace common {

/// Removes the folder at `path` and everything below it.
/// A link at `path` is removed as a link (its target stays); a plain file or any other
/// non-folder is refused with the system's "Not a directory". Inside the folder, links are
/// removed and never followed, also when one is swapped in while the walk runs.
/// The error text is the system's description of the first failure; what was removed stays removed.
status remove_dir_tree(const std::filesystem::path& path);

}  // namespace common
