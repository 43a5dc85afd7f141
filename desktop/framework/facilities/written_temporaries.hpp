#pragma once
/// The record of the temporaries the file facility's writes made, kept in a file across runs so
/// that a later sweep removes what a write cut short left, and nothing else: each entry holds
/// the folder (a path free of links, with its device and inode) and the file's name with its
/// device and inode as they were when the temporary was made. Shells running at once share the
/// file: every change happens under one lock, and entries are added, never overwritten.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/file_io.hpp"

namespace framework {

class WrittenTemporaries {
  public:
    /// An empty path: nothing is remembered and nothing swept.
    explicit WrittenTemporaries(std::filesystem::path record);

    /// Removes every recorded temporary that is abandoned and older than `min_age`, and keeps in
    /// the record only those still to judge (too young, or held by a write going on).
    void sweep(std::chrono::seconds min_age);

    /// Removes the recorded temporaries of `target` (beside it, named for it) that are abandoned
    /// and older than `min_age`; before a new write of that file.
    void sweep_for(const std::filesystem::path& target, std::chrono::seconds min_age);

    /// Adds a temporary just made to the record, before anything is written into it.
    void note(const common::MadeTemporary& made);

  private:
    std::vector<common::MadeTemporary> read_entries() const;
    void rewrite(const std::vector<common::MadeTemporary>& entries) const;

    std::filesystem::path m_record;
    std::filesystem::path m_lock;
    std::mutex m_mutex;
    std::size_t m_added = 0;  // entries added since the record was last made compact
};

}  // namespace framework
