#pragma once
/// Change notices for folders: what changed in a watched folder since the notices were last
/// taken, so that a caller need not look at every file again to learn that nothing did. Where the
/// system cannot promise to notice every change, there are no notices and the caller looks.
///
/// Notices are queued by the system as each change is made, so a change that completed before
/// `take` is among the notices it reports. Only the thread that takes the notices may end
/// watches; watches may be started from several threads at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {

class FolderChanges {
  public:
    /// One change in a watched folder.
    struct Notice {
        int watch = -1;         ///< the watch it came for
        std::string_view name;  ///< the entry that changed; empty for the folder itself
        bool ended = false;     ///< the watch ended with it (the folder is gone)
    };

    /// Notices for folders on the file system of the folder open as `folder_fd`; nothing when the
    /// system cannot give them all there: no notices at all, too many users of them, or a file
    /// system whose changes it does not see (over a network, in user space).
    static std::unique_ptr<FolderChanges> open(int folder_fd);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    /// Watches the folder open as `folder_fd`, or with a `name`, its entry of that name when it is
    /// a folder (never through a link): entries added, removed, renamed, written or given new
    /// attributes, and the folder itself moved or removed. Nothing when it cannot be watched (no
    /// such folder, the system's limit of watches reached) or is watched here already.
    std::optional<int> watch(int folder_fd, std::string_view name = {});
    /// Ends a watch; its later notices are not reported.
    void unwatch(int watch);
    /// Calls `each` for every notice that came since the last call, without waiting. False when
    /// the system dropped notices (too many came at once): anything may have changed then.
    bool take(const std::function<void(const Notice&)>& each);

    /// How many folders one user may watch at once, over all of the user's programs; 0 when the
    /// system does not tell.
    static std::size_t user_watch_limit();

  private:
    explicit FolderChanges(int fd);
    int m_fd = -1;
};

}  // namespace platform
