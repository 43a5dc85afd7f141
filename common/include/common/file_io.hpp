#pragma once
/// File helpers: whole-file reads and writes that never leave a torn file behind.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

/// Replaces `path` with `bytes`: a uniquely named temporary file in the same folder is written,
/// flushed to disk and renamed over the target. The error text is the system's message.
status atomic_write(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

/// Whether `name` is the name of a temporary file that `atomic_write` makes for some target:
/// "." + the target's name + ".tmp-" + six letters or digits.
bool is_atomic_write_temporary(std::string_view name);

/// Removes what interrupted `atomic_write` calls left in `folder`: files named like its
/// temporaries that are regular files owned by this user and unchanged for longer than
/// `min_age`. Answers how many were removed; every failure only skips that entry.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds min_age);

/// The whole file's bytes; the error text is the system's message.
result<std::string> read_file(const std::filesystem::path& path);

}  // namespace common
