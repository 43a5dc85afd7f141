#include "platform/folder_changes.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {

namespace {

// File systems whose every change, whoever makes it, passes through this kernel and so raises a
// notice. Network and user-space file systems are changed elsewhere unseen; others are left out
// until known to belong here.
bool notices_every_change(int folder_fd) {
    struct statfs info {};
    if (::fstatfs(folder_fd, &info) != 0) return false;
    constexpr std::array<unsigned long, 5> local = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // xfs
        0x9123683E,  // btrfs
        0x01021994,  // tmpfs
        0xF2F52010,  // f2fs
    };
    for (const unsigned long type : local)
        if (static_cast<unsigned long>(info.f_type) == type) return true;
    return false;
}

constexpr std::uint32_t watched_events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderChanges::FolderChanges(int fd) : m_fd(fd) {}

FolderChanges::~FolderChanges() {
    if (m_fd >= 0) ::close(m_fd);
}

std::unique_ptr<FolderChanges> FolderChanges::open(int folder_fd) {
    if (!notices_every_change(folder_fd)) return nullptr;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<FolderChanges>(new FolderChanges(fd));
}

std::optional<int> FolderChanges::watch(int folder_fd, std::string_view name) {
    // The open folder is named through its descriptor, so the watch is on that very folder
    // whatever became of the path it was opened by; its entry is not followed if it is a link.
    std::string path = "/proc/self/fd/" + std::to_string(folder_fd);
    // A folder watched twice would share one watch, and ending one would end both.
    std::uint32_t mask = watched_events | IN_ONLYDIR | IN_MASK_CREATE;
    if (!name.empty()) {
        path += '/';
        path += name;
        mask |= IN_DONT_FOLLOW;
    }
    const int watch = ::inotify_add_watch(m_fd, path.c_str(), mask);
    if (watch < 0) return std::nullopt;
    return watch;
}

void FolderChanges::unwatch(int watch) {
    ::inotify_rm_watch(m_fd, watch);
}

bool FolderChanges::take(const std::function<void(const Notice&)>& each) {
    alignas(inotify_event) char buffer[64 * 1024];
    bool complete = true;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) continue;
            // EAGAIN: nothing more has come. Any other failure leaves nothing to trust.
            return complete && errno == EAGAIN;
        }
        if (length == 0) return false;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                complete = false;
                continue;
            }
            Notice notice;
            notice.watch = event->wd;
            notice.name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            notice.ended = (event->mask & IN_IGNORED) != 0;
            each(notice);
        }
    }
}

std::size_t FolderChanges::user_watch_limit() {
    std::ifstream limit("/proc/sys/fs/inotify/max_user_watches");
    std::size_t value = 0;
    return limit >> value ? value : 0;
}

}  // namespace platform
