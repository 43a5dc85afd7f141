/*
 * Folders are told apart by device and inode, so one folder reached through different links is
 * recognised; `last_component` works on the path's text alone.
 */
#include "skills/path_walk.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tarnwick::skills {

std::optional<FolderId> folder_id(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

// Pair each successful call with one `leave`; a refused one adds nothing to take back.
bool WalkPath::enter(const FolderId& id) {
    if (std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end()) return false;
    m_ids.push_back(id);
    return true;
}

std::optional<std::string> last_component(const std::filesystem::path& path) {
    std::string text = path.native();
    // "a/b/" and "a/b/." both end in "b".
    for (;;) {
        // The size checks keep "/" whole, so a root ends with an empty last part.
        if (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        } else if (text.size() > 2 && text.ends_with("/.")) {
            text.resize(text.size() - 2);
        } else {
            break;
        }
    }
    const std::size_t slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.empty() || last == ".." || last == ".") return std::nullopt;
    return last;
}

}  // namespace tarnwick::skills
