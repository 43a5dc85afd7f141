#include "skills/skill_md_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/unique_fd.hpp"
#include "skills/skill_folder_changes.hpp"
#include "skills/unicode_text.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t settle_ns = std::chrono::nanoseconds(SkillMdScan::settle_time).count();

// What is kept of one root between passes: its facts, and the notices that tell which of them
// still hold.
struct RootState {
    std::unordered_map<std::string, SkillMdScan::Entry> entries;
    std::unique_ptr<SkillFolderChanges> changes;
    std::uint64_t last_pass = 0;
};

// Every root's state between passes. Few roots exist (the built-in and the custom folder of one
// home); more come only from tests, and the oldest are dropped past a handful.
struct Store {
    std::mutex mutex;
    std::unordered_map<std::string, RootState> roots;
    std::vector<std::string> order;
    std::unordered_set<std::string> held;  ///< roots a pass holds now
};

Store& store() {
    static Store instance;
    return instance;
}

constexpr std::size_t max_roots = 8;

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

SkillMdScan::FileKey key_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::int64_t now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

// Reads the file and the state it was read in from one descriptor, so that the facts never get
// the key of another version of the file. Nothing when it cannot be read or is no regular file.
std::optional<SkillMdScan::Entry> read_entry(int folder, const std::string& path) {
    const std::int64_t started = now_ns();
    common::UniqueFd file(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    SkillMdScan::Entry entry;
    entry.key = key_of(info);
    entry.facts.front = parse_skill_md(text);
    entry.keep = started - entry.key.modified_ns > settle_ns && started - entry.key.changed_ns > settle_ns;
    return entry;
}

}  // namespace

std::optional<KeptFileState> kept_file_state(const fs::path& path) {
    const std::int64_t now = now_ns();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return std::nullopt;
        return KeptFileState{.settled = true};
    }
    const SkillMdScan::FileKey key = key_of(info);
    return KeptFileState{true,
                         key.device,
                         key.inode,
                         key.size,
                         key.modified_ns,
                         key.changed_ns,
                         now - key.modified_ns > settle_ns && now - key.changed_ns > settle_ns};
}

const std::string& SkillMdFacts::lowered_name() const {
    if (!m_lowered_name) m_lowered_name = front ? to_lower(front->name) : std::string();
    return *m_lowered_name;
}

const std::string& SkillMdFacts::lowered_description() const {
    if (!m_lowered_description) m_lowered_description = front ? to_lower(front->description) : std::string();
    return *m_lowered_description;
}

SkillMdScan::SkillMdScan(fs::path root)
    : m_root(std::move(root)), m_folder(::open(m_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    {
        Store& kept = store();
        std::lock_guard lock(kept.mutex);
        m_holds_root = kept.held.insert(m_root.native()).second;
        if (auto found = kept.roots.find(m_root.native()); m_holds_root && found != kept.roots.end()) {
            m_entries = std::move(found->second.entries);
            m_changes = std::move(found->second.changes);
            m_pass = found->second.last_pass + 1;
            kept.roots.erase(found);
        }
    }
    take_notices();
}

void SkillMdScan::take_notices() {
    if (m_changes && m_folder) {
        const bool complete = m_changes->take_notices(m_folder.get(), [&](const std::string& name) {
            if (auto entry = m_entries.find(name); entry != m_entries.end()) entry->second.settled = false;
        });
        if (complete) return;
    }
    // Nothing tells what changed: every file is checked, and notices start over from here.
    m_changes.reset();
    for (auto& [name, entry] : m_entries) entry.settled = false;
    if (m_holds_root && m_folder) m_changes = SkillFolderChanges::open(m_folder.get());
}

SkillMdScan::~SkillMdScan() {
    Store& kept = store();
    if (!m_holds_root) return;
    // Most passes see every kept entry again and read nothing new: then there is nothing to forget.
    if (m_listed != m_entries.size() || m_listed_young != 0) {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second.listed_in != m_pass || !it->second.keep) {
                if (m_changes) m_changes->end_watch(it->first);
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::lock_guard lock(kept.mutex);
    kept.held.erase(m_root.native());
    std::erase(kept.order, m_root.native());
    kept.order.push_back(m_root.native());
    kept.roots[m_root.native()] = RootState{std::move(m_entries), std::move(m_changes), m_pass};
    while (kept.order.size() > max_roots) {
        kept.roots.erase(kept.order.front());
        kept.order.erase(kept.order.begin());
    }
}

SkillMdScan::Checked SkillMdScan::check_one(const std::string& folder_name) {
    const auto known = m_entries.find(folder_name);
    // Relative to the open root, the system resolves two names per file instead of the whole path.
    const int folder = m_folder ? m_folder.get() : AT_FDCWD;
    const std::string path =
        m_folder ? folder_name + "/SKILL.md" : (m_root / folder_name / "SKILL.md").string();
    Checked checked;
    // The watch comes before the look, so that a change after the look raises a notice.
    if (m_changes && !m_changes->watched(folder_name))
        checked.started_watch = m_changes->start_watch(m_folder.get(), folder_name);
    const bool watched = checked.started_watch || (m_changes && m_changes->watched(folder_name));
    struct stat info {};
    if (::fstatat(folder, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return checked;
    // A SKILL.md that is a link is followed to its file, whose changes no watch of the folder sees.
    const bool linked = S_ISLNK(info.st_mode);
    if (linked && ::fstatat(folder, path.c_str(), &info, 0) != 0) return checked;
    checked.settled = watched && !linked;
    if (known != m_entries.end() && S_ISREG(info.st_mode) && key_of(info) == known->second.key) {
        checked.still_valid = &known->second;
        return checked;
    }
    checked.fresh = read_entry(folder, path);
    return checked;
}

std::vector<const SkillMdFacts*> SkillMdScan::read_all(const std::vector<std::string>& folder_names) {
    const std::size_t count = folder_names.size();
    std::vector<const SkillMdFacts*> facts(count, nullptr);
    // What no notice touched since its check holds as it is; only the others are looked at.
    std::vector<std::size_t> to_check;
    for (std::size_t i = 0; i < count; ++i) {
        const auto known = m_entries.find(folder_names[i]);
        if (known == m_entries.end() || !known->second.settled) {
            to_check.push_back(i);
            continue;
        }
        known->second.listed_in = m_pass;
        ++m_listed;
        facts[i] = &known->second.facts;
    }

    // Below this many files a thread costs more than it saves.
    constexpr std::size_t per_thread = 512;
    constexpr std::size_t max_threads = 4;
    const std::size_t checks = to_check.size();
    const std::size_t threads =
        std::min({max_threads, std::max<std::size_t>(1, std::thread::hardware_concurrency()),
                  std::max<std::size_t>(1, checks / per_thread)});
    std::vector<Checked> results(checks);
    const auto run = [&](std::size_t first) {
        for (std::size_t k = first; k < checks; k += threads)
            results[k] = check_one(folder_names[to_check[k]]);
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run, t);
        run(0);
    }
    // The checks only read the entries and the watches; they change here, on this thread, once
    // all are done. A folder without a usable file is not watched.
    for (std::size_t k = 0; k < checks; ++k) {
        Checked& checked = results[k];
        const std::string& name = folder_names[to_check[k]];
        Entry* entry = checked.still_valid;
        if (entry == nullptr && checked.fresh)
            entry = &m_entries.insert_or_assign(name, std::move(*checked.fresh)).first->second;
        if (checked.started_watch) {
            if (entry != nullptr) {
                m_changes->keep_watch(name, *checked.started_watch);
            } else {
                m_changes->drop_watch(*checked.started_watch);
            }
        } else if (entry == nullptr && m_changes) {
            m_changes->end_watch(name);
        }
        if (entry == nullptr) continue;
        entry->listed_in = m_pass;
        entry->settled = checked.settled;
        ++m_listed;
        if (!entry->keep) ++m_listed_young;
        facts[to_check[k]] = &entry->facts;
    }
    return facts;
}

}  // namespace tarnwick::skills
