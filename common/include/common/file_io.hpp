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
/// flushed to disk and renamed over the target. The writer holds a lock on the temporary until
/// the rename, so that sweeps can tell it from one left by a writer that died. The error text
/// is the system's message.
status atomic_write(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

/// Whether `name` is the name of a temporary file that `atomic_write` makes for some target:
/// "." + the target's name + ".tmp-" + six letters or digits.
bool is_atomic_write_temporary(std::string_view name);

/// What a sweep of temporaries did: how many it removed, and how many of ours it left because
/// they were too young or a writer still held them.
struct TemporarySweep {
    std::size_t removed = 0;
    std::size_t left = 0;
};

/// Removes what interrupted `atomic_write` calls left in `folder`: files named like its
/// temporaries that are regular files owned by this user, unchanged for longer than `min_age`
/// and held by no writer. Every failure only skips that entry.
TemporarySweep remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds min_age);

/// Removes the temporaries that interrupted `atomic_write` calls left for `target` itself,
/// whatever their age: regular files of this user named for that target that no writer holds.
/// Answers how many were removed.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& target);

/// The whole file's bytes; the error text is the system's message.
result<std::string> read_file(const std::filesystem::path& path);

}  // namespace common
