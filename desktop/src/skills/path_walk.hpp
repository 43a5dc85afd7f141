#pragma once
/// Helpers of the walks that follow links to folders: folder identities, so that a walk never
/// enters a folder that is already on its way down, and the last component of a path.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::skills {

/// A folder's (device, inode) pair.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

/// The identity of the folder at `path` (links followed); nothing when it is no folder.
std::optional<FolderId> folder_id(const std::filesystem::path& path);

/// The folders from the walk's start down to the folder being walked now.
class WalkPath {
  public:
    /// Enters `id` unless it is already on the path (a link back up); false then.
    bool enter(const FolderId& id);
    void leave() { m_ids.pop_back(); }

  private:
    std::vector<FolderId> m_ids;
};

/// The last component of `path` as the system has it, a trailing separator not counting;
/// nothing for a root, an empty path or one ending in "..".
std::optional<std::string> last_component(const std::filesystem::path& path);

}  // namespace tarnwick::skills
