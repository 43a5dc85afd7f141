#pragma once
/// Front matter of the SKILL.md files of one skills folder, kept between listings. A file is taken
/// as unchanged while the system's change notices say nothing changed in its folder; without
/// notices (or after one) it is checked with a stat and read again when its identity, size or
/// times have changed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/unique_fd.hpp"
#include "skills/skill_md.hpp"

namespace tarnwick::skills {

class SkillFolderChanges;

/// The state of one file as `KeptFileValue` compares it.
struct KeptFileState {
    bool present = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool settled = false;  ///< its times were older than the settle time when it was looked at
    bool operator==(const KeptFileState&) const = default;
};

/// The state of the file at `path`; nothing when it cannot be told (an error but its absence).
std::optional<KeptFileState> kept_file_state(const std::filesystem::path& path);

/// What the listing needs of one SKILL.md.
struct SkillMdFacts {
    std::optional<SkillFrontMatter>
        front;  ///< nothing when the file is unusable (no front matter, not UTF-8)

    /// Lower-cased name and description, made on first use and kept with the facts.
    const std::string& lowered_name() const;
    const std::string& lowered_description() const;

  private:
    mutable std::optional<std::string> m_lowered_name;
    mutable std::optional<std::string> m_lowered_description;
};

/// One pass over the skill folders of `root`. What the pass read is kept for the next pass
/// over the same root when it ends; folders the pass did not ask for are forgotten then.
/// Passes over one root may run at the same time: each then reads what it cannot share.
class SkillMdScan {
  public:
    /// A file whose times are younger than this when it is read may still change without a
    /// visible change of its times (they move in ticks); its facts are not kept for later passes.
    static constexpr std::chrono::milliseconds settle_time{1000};

    explicit SkillMdScan(std::filesystem::path root);
    ~SkillMdScan();
    SkillMdScan(const SkillMdScan&) = delete;
    SkillMdScan& operator=(const SkillMdScan&) = delete;

    /// The facts of `root`/<name>/SKILL.md for each of `folder_names`, in their order; null where
    /// the file is absent or cannot be read. The files are checked at once, on a few threads when
    /// there are many (each check is a system call that waits for the file system). The answers
    /// stay valid until the pass ends; a pass reads each folder once.
    std::vector<const SkillMdFacts*> read_all(const std::vector<std::string>& folder_names);

    /// What identifies one state of a file: a change on disk changes at least one of these.
    struct FileKey {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        bool operator==(const FileKey&) const = default;
    };

    struct Entry {
        FileKey key;
        SkillMdFacts facts;
        bool keep = false;            ///< false when the file changed too recently to trust its times
        std::uint64_t listed_in = 0;  ///< the last pass that saw it; the others are forgotten when one ends
        bool settled = false;         ///< its folder is watched, and no notice came since it was checked
    };

  private:
    /// What one check found: the kept entry that still holds, new facts, or (neither) no usable
    /// file; and the watch started for the folder before it was looked at.
    struct Checked {
        Entry* still_valid = nullptr;
        std::optional<Entry> fresh;
        std::optional<int> started_watch;
        bool settled = false;
    };
    Checked check_one(const std::string& folder_name);
    /// Takes the notices that came since the last pass; without notices, sets them up.
    void take_notices();

    std::filesystem::path m_root;
    common::UniqueFd m_folder;  ///< the root, when it can be opened
    /// Whether this pass holds the root's kept state; a pass over a root another pass holds keeps
    /// nothing.
    bool m_holds_root = false;
    /// By folder name: what earlier passes kept, updated in place by this one, so that an
    /// unchanged skill costs no copy.
    std::unordered_map<std::string, Entry> m_entries;
    std::unique_ptr<SkillFolderChanges> m_changes;  ///< nothing where the system gives no notices
    std::uint64_t m_pass = 1;                       ///< this pass's number among the passes over the root
    std::size_t m_listed = 0;                       ///< entries this pass saw
    std::size_t m_listed_young = 0;                 ///< of those, entries not to keep
};

/// A value made from one file, kept between listings while the file stays as it was when the value
/// was made: the same identity, size and times, looked at once they had settled (see
/// `SkillMdScan::settle_time`). A file that is not there is a state of its own; a file whose state
/// cannot be told keeps nothing.
template <class T>
class KeptFileValue {
  public:
    /// The kept value when the file at `path` is as it was, else `make()`'s.
    std::shared_ptr<const T> get(const std::filesystem::path& path, const std::function<T()>& make) {
        const std::optional<KeptFileState> state = kept_file_state(path);
        std::lock_guard lock(m_mutex);
        if (m_value && state && m_path == path.native() && m_state == *state) return m_value;
        auto value = std::make_shared<const T>(make());
        if (state && state->settled) {
            m_path = path.native();
            m_state = *state;
            m_value = value;
        } else {
            m_value.reset();
        }
        return value;
    }

  private:
    std::mutex m_mutex;
    std::string m_path;
    KeptFileState m_state;
    std::shared_ptr<const T> m_value;
};

}  // namespace tarnwick::skills
