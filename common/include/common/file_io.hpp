#pragma once
/// File helpers: whole-file reads and writes that never leave a torn file behind.

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "common/result.hpp"

namespace common {

/// Replaces `path` with `bytes`: a uniquely named temporary file in the same folder is written,
/// flushed to disk and renamed over the target. The error text is the system's message.
status atomic_write(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

/// The whole file's bytes; the error text is the system's message.
result<std::string> read_file(const std::filesystem::path& path);

}  // namespace common
