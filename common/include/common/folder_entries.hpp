#pragma once
/// The entries of a folder with their kinds, taken from the listing itself: a folder of tens of
/// thousands of entries costs its reads and no system call per entry.

#include <dirent.h>

#include <functional>
#include <string_view>

#include "common/result.hpp"

namespace common {

/// What an entry of a folder is; a link is reported as a link, never followed.
enum class EntryKind { file, folder, link, other, unknown };

/// The kind of the entry `name` of the folder open as `folder_fd`, from the type its listing gave
/// (`DT_*`). Where the file system gives none (`DT_UNKNOWN`), the entry itself is looked at without
/// following a link; `unknown` when that fails (the entry went away, or may not be looked at).
EntryKind entry_kind(int folder_fd, const char* name, unsigned char listed_type);

/// Reads the folder open as `folder` to its end and calls `each` with the name and kind of every
/// entry but "." and "..", in the listing's order. A read that fails ends the walk with the
/// system's description of the error; what was reported before stays reported.
status for_each_entry(DIR* folder, const std::function<void(std::string_view name, EntryKind kind)>& each);

}  // namespace common
