#pragma once
/// File helpers: whole-file reads and writes that never leave a torn file behind.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

/// Device and inode: which file a name stood for when it was looked at.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

/// A temporary that `atomic_write` made, as a sweep can later know it by: the folder as a path
/// free of links with the folder's identity, and the file's name and identity.
struct MadeTemporary {
    std::filesystem::path folder;
    FileIdentity folder_identity;
    std::string name;
    FileIdentity identity;
};

/// Told of the temporary before any byte goes into it.
using TemporaryMade = std::function<void(const MadeTemporary&)>;

/// Replaces `path` with `bytes`: a uniquely named temporary file in the same folder is written,
/// flushed to disk and renamed over the target. The writer holds a lock on the temporary until
/// the rename, so that sweeps can tell it from one left by a writer that died. The error text
/// is the system's message. `on_made`, when given, learns the temporary's identities first.
status atomic_write(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644,
                    const TemporaryMade& on_made = {});

/// Whether `name` is the name of a temporary file that `atomic_write` makes for some target:
/// "." + the target's name + ".tarnwick-tmp-" + six letters or digits.
bool is_atomic_write_temporary(std::string_view name);

/// Whether `name` is the name of a temporary that `atomic_write` makes for the file `target_name`.
bool is_atomic_write_temporary_of(std::string_view name, std::string_view target_name);

/// What a sweep of temporaries did: how many it removed, and how many of ours it left because
/// they were too young or a writer still held them.
struct TemporarySweep {
    std::size_t removed = 0;
    std::size_t left = 0;
};

/// Removes what interrupted `atomic_write` calls left in `folder`, a folder of the program's
/// own (never one of the user's): files named like its temporaries that are regular files
/// owned by this user, unchanged for longer than `min_age` and held by no writer. Every failure
/// only skips that entry.
TemporarySweep remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds min_age);

/// What became of a recorded temporary at a sweep.
enum class TemporaryFate {
    removed,  ///< it was ours, abandoned and old enough, and is gone now
    left,     ///< still ours, but too young or held by a writer: ask again later
    gone,     ///< nothing of ours is there any more: no need to remember it
};

/// Removes the temporary `made` when it is still certainly the one made then and abandoned:
/// its folder reached without following any link and of the recorded identity, the name a
/// regular file of this user with the recorded identity, unchanged for longer than `min_age`
/// and held by no writer.
TemporaryFate remove_recorded_temporary(const MadeTemporary& made, std::chrono::seconds min_age);

/// The whole file's bytes; the error text is the system's message.
result<std::string> read_file(const std::filesystem::path& path);

}  // namespace common
