#include "skills/skill_folder_changes.hpp"

#include <sys/stat.h>

#include <atomic>

namespace tarnwick::skills {

namespace {

// The watches are the user's, shared by all of the user's programs (file managers, editors and
// the like); the skill folders of this program take at most half of them, the others are checked
// file by file.
std::atomic<std::size_t>& watches_in_use() {
    static std::atomic<std::size_t> count{0};
    return count;
}

std::size_t watch_share() {
    static const std::size_t share = [] {
        const std::size_t limit = platform::FolderChanges::user_watch_limit();
        return (limit == 0 ? 8192 : limit) / 2;
    }();
    return share;
}

bool take_one_watch() {
    std::atomic<std::size_t>& in_use = watches_in_use();
    std::size_t now = in_use.load();
    do {
        if (now >= watch_share()) return false;
    } while (!in_use.compare_exchange_weak(now, now + 1));
    return true;
}

}  // namespace

SkillFolderChanges::SkillFolderChanges(std::unique_ptr<platform::FolderChanges> notices, int root_watch,
                                       dev_t device, ino_t inode)
    : m_notices(std::move(notices)), m_root_watch(root_watch), m_root_device(device), m_root_inode(inode) {}

SkillFolderChanges::~SkillFolderChanges() {
    // Closing the notices ends every watch at once.
    release(m_watches.size());
}

void SkillFolderChanges::release(std::size_t count) {
    watches_in_use().fetch_sub(count);
}

std::unique_ptr<SkillFolderChanges> SkillFolderChanges::open(int root_fd) {
    struct stat info {};
    if (::fstat(root_fd, &info) != 0) return nullptr;
    auto notices = platform::FolderChanges::open(root_fd);
    if (!notices) return nullptr;
    // The root's own watch reports skill folders added, removed, renamed or given new permissions,
    // and the root itself changing.
    const auto root_watch = notices->watch(root_fd);
    if (!root_watch) return nullptr;
    return std::unique_ptr<SkillFolderChanges>(
        new SkillFolderChanges(std::move(notices), *root_watch, info.st_dev, info.st_ino));
}

bool SkillFolderChanges::take_notices(int root_fd,
                                      const std::function<void(const std::string& name)>& changed) {
    bool root_changed = false;
    const bool complete = m_notices->take([&](const platform::FolderChanges::Notice& notice) {
        if (notice.watch == m_root_watch) {
            if (notice.name.empty()) {
                root_changed = true;
                return;
            }
            // The name may now stand for another folder than the one its watch follows.
            const std::string name(notice.name);
            end_watch(name);
            changed(name);
            return;
        }
        const auto found = m_names.find(notice.watch);
        if (found == m_names.end()) return;  // a watch ended here already
        const std::string name = found->second;
        if (notice.ended) {
            m_watches.erase(name);
            m_names.erase(found);
            release(1);
        } else if (!notice.name.empty() && notice.name != "SKILL.md") {
            return;  // another file of the skill
        }
        changed(name);
    });
    if (!complete || root_changed) return false;
    // A root replaced under its path (or a parent renamed) raises no notice of its own.
    struct stat info {};
    return ::fstat(root_fd, &info) == 0 && info.st_dev == m_root_device && info.st_ino == m_root_inode;
}

std::optional<int> SkillFolderChanges::start_watch(int root_fd, const std::string& name) {
    if (!take_one_watch()) return std::nullopt;
    const auto watch = m_notices->watch(root_fd, name);
    if (!watch) release(1);
    return watch;
}

void SkillFolderChanges::keep_watch(const std::string& name, int watch) {
    m_watches[name] = watch;
    m_names[watch] = name;
}

void SkillFolderChanges::drop_watch(int watch) {
    m_notices->unwatch(watch);
    release(1);
}

void SkillFolderChanges::end_watch(const std::string& name) {
    const auto found = m_watches.find(name);
    if (found == m_watches.end()) return;
    m_notices->unwatch(found->second);
    m_names.erase(found->second);
    m_watches.erase(found);
    release(1);
}

}  // namespace tarnwick::skills
