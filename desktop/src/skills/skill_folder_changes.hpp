#pragma once
/// Which skill folders of one skills folder (the root) may have changed since they were last
/// checked, from the system's change notices: a skill folder that is watched and had no notice
/// for its SKILL.md or for itself since its check is unchanged, with no look at its file.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/folder_changes.hpp"

namespace tarnwick::skills {

class SkillFolderChanges {
  public:
    /// Notices for the skill folders of the root open as `root_fd`; nothing when the system gives
    /// none there (the caller then checks every file).
    static std::unique_ptr<SkillFolderChanges> open(int root_fd);
    ~SkillFolderChanges();
    SkillFolderChanges(const SkillFolderChanges&) = delete;
    SkillFolderChanges& operator=(const SkillFolderChanges&) = delete;

    /// Takes the notices that came and calls `changed` with the name of each skill folder that had
    /// one. False when they no longer tell what changed in the root open as `root_fd` (notices
    /// lost; the root replaced, moved, removed or given new permissions): the object is then of no
    /// further use.
    bool take_notices(int root_fd, const std::function<void(const std::string& name)>& changed);

    /// Whether the skill folder `name` is watched.
    bool watched(const std::string& name) const { return m_watches.contains(name); }
    /// Starts watching the skill folder `name` of the root open as `root_fd`, before it is checked;
    /// nothing when it cannot be watched (a link, or this program's share of the user's watches,
    /// half of them, is used up). Safe on several threads at once while nothing else runs.
    std::optional<int> start_watch(int root_fd, const std::string& name);
    /// Records `watch`, started for `name`, as its watch.
    void keep_watch(const std::string& name, int watch);
    /// Ends a watch that was started and not kept.
    void drop_watch(int watch);
    /// Ends the watch of `name`, if it has one.
    void end_watch(const std::string& name);

  private:
    SkillFolderChanges(std::unique_ptr<platform::FolderChanges> notices, int root_watch, dev_t device,
                       ino_t inode);
    void release(std::size_t count);

    std::unique_ptr<platform::FolderChanges> m_notices;
    int m_root_watch = -1;
    dev_t m_root_device = 0;
    ino_t m_root_inode = 0;
    std::unordered_map<std::string, int> m_watches;  ///< by skill folder name
    std::unordered_map<int, std::string> m_names;    ///< by watch
};

}  // namespace tarnwick::skills
