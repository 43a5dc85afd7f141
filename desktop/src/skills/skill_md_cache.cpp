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
#include <vector>

#include "common/unique_fd.hpp"
#include "skills/unicode_text.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t settle_ns = std::chrono::nanoseconds(SkillMdScan::settle_time).count();

// Every root's facts between passes. Few roots exist (the built-in and the custom folder of one
// home); more come only from tests, and the oldest are dropped past a handful.
struct Store {
    std::mutex mutex;
    std::unordered_map<std::string, std::unordered_map<std::string, SkillMdScan::Entry>> roots;
    std::vector<std::string> order;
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
        if (auto found = kept.roots.find(m_root.native()); found != kept.roots.end()) {
            m_entries = std::move(found->second);
            kept.roots.erase(found);
        }
    }
}

SkillMdScan::~SkillMdScan() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!it->second.listed || !it->second.keep) {
            it = m_entries.erase(it);
        } else {
            it->second.listed = false;
            ++it;
        }
    }
    Store& kept = store();
    std::lock_guard lock(kept.mutex);
    std::erase(kept.order, m_root.native());
    kept.order.push_back(m_root.native());
    kept.roots[m_root.native()] = std::move(m_entries);
    while (kept.order.size() > max_roots) {
        kept.roots.erase(kept.order.front());
        kept.order.erase(kept.order.begin());
    }
}

SkillMdScan::Checked SkillMdScan::check_one(const std::string& folder_name) {
    // Relative to the open root, the system resolves two names per file instead of the whole path.
    const int folder = m_folder ? m_folder.get() : AT_FDCWD;
    const std::string path =
        m_folder ? folder_name + "/SKILL.md" : (m_root / folder_name / "SKILL.md").string();
    if (auto known = m_entries.find(folder_name); known != m_entries.end()) {
        struct stat info {};
        if (::fstatat(folder, path.c_str(), &info, 0) != 0) return {};
        if (S_ISREG(info.st_mode) && key_of(info) == known->second.key) return {&known->second, std::nullopt};
    }
    return {nullptr, read_entry(folder, path)};
}

std::vector<const SkillMdFacts*> SkillMdScan::read_all(const std::vector<std::string>& folder_names) {
    // Below this many files a thread costs more than it saves.
    constexpr std::size_t per_thread = 512;
    constexpr std::size_t max_threads = 4;
    const std::size_t count = folder_names.size();
    const std::size_t threads =
        std::min({max_threads, std::max<std::size_t>(1, std::thread::hardware_concurrency()),
                  std::max<std::size_t>(1, count / per_thread)});
    std::vector<Checked> results(count);
    const auto run = [&](std::size_t first) {
        for (std::size_t i = first; i < count; i += threads) results[i] = check_one(folder_names[i]);
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run, t);
        run(0);
    }
    // The checks only read the entries; they change here, on this thread, once all are done.
    std::vector<const SkillMdFacts*> facts(count, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
        Checked& checked = results[i];
        Entry* entry = checked.still_valid;
        if (entry == nullptr && checked.fresh)
            entry = &m_entries.insert_or_assign(folder_names[i], std::move(*checked.fresh)).first->second;
        if (entry == nullptr) continue;
        entry->listed = true;
        facts[i] = &entry->facts;
    }
    return facts;
}

}  // namespace tarnwick::skills
