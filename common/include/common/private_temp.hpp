#pragma once
/// The program's own folder inside the shared temporary folder, and files created in it.
///
/// The system temporary folder is shared by every user of the machine; whatever the program puts
/// there lies in `<temp>/tarnwick-<uid>`, which only the current user can enter, so that nobody
/// else can plant a link or swap a file between two steps.

#include <sys/types.h>

#include <filesystem>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace common {

/// `<system_temp>/tarnwick-<uid>`, created with mode 0700 (and the system folder with its parents
/// when missing). An existing one is accepted only when lstat shows a real folder (no link) owned
/// by the current user with no group or other access; otherwise the error says why.
result<std::filesystem::path> private_temp_dir(const std::filesystem::path& system_temp);

/// Creates `path` for writing, or empties the file there, never through a link (O_NOFOLLOW);
/// the file gets `mode` also when it existed. The error text is the system's description.
result<UniqueFd> create_file_no_follow(const std::filesystem::path& path, mode_t mode);

}  // namespace common
