/*
 * Reads an open folder to its end and hands each entry's name and kind to a callback, asking the
 * file system for the kind only when the listing does not tell it.
 */
#include "common/folder_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace common {

EntryKind entry_kind(int folder_fd, const char* name, unsigned char listed_type) {
    if (listed_type == DT_UNKNOWN) {
        struct stat info {};
        // Not following links makes a symbolic link count as a link here too, just as DT_LNK does
        // below.
        if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::unknown;
        if (S_ISREG(info.st_mode)) return EntryKind::file;
        if (S_ISDIR(info.st_mode)) return EntryKind::folder;
        if (S_ISLNK(info.st_mode)) return EntryKind::link;
        return EntryKind::other;
    }
    switch (listed_type) {
        case DT_REG:
            return EntryKind::file;
        case DT_DIR:
            return EntryKind::folder;
        case DT_LNK:
            return EntryKind::link;
        default:
            return EntryKind::other;
    }
}

status for_each_entry(DIR* folder, const std::function<void(std::string_view name, EntryKind kind)>& each) {
    const int folder_fd = ::dirfd(folder);
    for (;;) {
        // Only a failed read sets errno; the end of the listing leaves it as it was.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            if (errno != 0) return fail(std::strerror(errno));
            return {};
        }
        // The view points into readdir's own entry, which the next read may overwrite, so a
        // callback that keeps the name must copy it.
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        each(name, entry_kind(folder_fd, entry->d_name, entry->d_type));
    }
}

}  // namespace common
