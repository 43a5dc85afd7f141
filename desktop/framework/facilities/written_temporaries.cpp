#include "framework/facilities/written_temporaries.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "common/unique_fd.hpp"

namespace framework {

namespace fs = std::filesystem;

namespace {

// Added entries after which the record drops those that name nothing of ours any more.
constexpr std::size_t compact_after = 256;

// The record's lock, held for every read-and-change of the record by any shell. A lock file of
// its own, since the record itself is replaced whole when it is made compact.
class RecordLock {
  public:
    explicit RecordLock(const fs::path& lock_path)
        : m_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        while (m_fd && ::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

  private:
    common::UniqueFd m_fd;
};

// An entry: six fields, each ended by a NUL (no path or name holds one): folder, its device and
// inode, name, its device and inode.
void append_entry(std::string& text, const common::MadeTemporary& made) {
    for (const std::string& field :
         {made.folder.string(), std::to_string(made.folder_identity.device),
          std::to_string(made.folder_identity.inode), made.name, std::to_string(made.identity.device),
          std::to_string(made.identity.inode)}) {
        text += field;
        text.push_back('\0');
    }
}

bool read_number(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool is_temporary_of(const common::MadeTemporary& made, const fs::path& target) {
    return made.folder == target.parent_path() &&
           common::is_atomic_write_temporary_of(made.name, target.filename().string());
}

}  // namespace

WrittenTemporaries::WrittenTemporaries(fs::path record) : m_record(std::move(record)) {
    if (!m_record.empty()) m_lock = m_record.string() + ".lock";
}

std::vector<common::MadeTemporary> WrittenTemporaries::read_entries() const {
    std::vector<common::MadeTemporary> entries;
    auto text = common::read_file(m_record);
    if (!text) return entries;
    std::vector<std::string_view> fields;
    std::string_view rest(*text);
    for (auto end = rest.find('\0'); end != std::string_view::npos; end = rest.find('\0')) {
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    // An entry that does not read whole (a record of another form, a cut-short append) is skipped.
    for (std::size_t i = 0; i + 6 <= fields.size(); i += 6) {
        common::MadeTemporary made;
        made.folder = std::string(fields[i]);
        made.name = std::string(fields[i + 3]);
        if (!made.folder.is_absolute() || !read_number(fields[i + 1], made.folder_identity.device) ||
            !read_number(fields[i + 2], made.folder_identity.inode) ||
            !read_number(fields[i + 4], made.identity.device) ||
            !read_number(fields[i + 5], made.identity.inode))
            continue;
        entries.push_back(std::move(made));
    }
    return entries;
}

void WrittenTemporaries::rewrite(const std::vector<common::MadeTemporary>& entries) const {
    std::string text;
    for (const auto& made : entries) append_entry(text, made);
    // Only a help for later clean-ups: a record that cannot be written fails no write.
    (void)common::atomic_write(m_record, text, 0600);
}

void WrittenTemporaries::sweep(std::chrono::seconds min_age) {
    if (m_record.empty()) return;
    const std::lock_guard guard(m_mutex);
    std::error_code error;
    fs::create_directories(m_record.parent_path(), error);
    const RecordLock lock(m_lock);
    std::vector<common::MadeTemporary> kept;
    for (auto& made : read_entries())
        if (common::remove_recorded_temporary(made, min_age) == common::TemporaryFate::left)
            kept.push_back(std::move(made));
    // The record's own folder is the program's: what a cut-short rewrite of the record left.
    common::remove_stale_temporaries(m_record.parent_path(), min_age);
    rewrite(kept);
    m_added = 0;
}

void WrittenTemporaries::sweep_for(const fs::path& target, std::chrono::seconds min_age) {
    if (m_record.empty()) return;
    std::error_code error;
    const fs::path folder = fs::canonical(target.parent_path(), error);
    if (error) return;
    const fs::path canonical_target = folder / target.filename();
    const std::lock_guard guard(m_mutex);
    const RecordLock lock(m_lock);
    // Entries of what was removed stay until the record is made compact: they name nothing now.
    for (const auto& made : read_entries())
        if (is_temporary_of(made, canonical_target)) common::remove_recorded_temporary(made, min_age);
}

void WrittenTemporaries::note(const common::MadeTemporary& made) {
    if (m_record.empty()) return;
    const std::lock_guard guard(m_mutex);
    std::error_code error;
    fs::create_directories(m_record.parent_path(), error);
    const RecordLock lock(m_lock);
    if (++m_added >= compact_after) {
        // Drops what names nothing of ours any more (renamed into place, or removed).
        std::vector<common::MadeTemporary> kept;
        for (auto& entry : read_entries())
            if (common::remove_recorded_temporary(entry, std::chrono::seconds::max()) ==
                common::TemporaryFate::left)
                kept.push_back(std::move(entry));
        kept.push_back(made);
        rewrite(kept);
        m_added = 0;
        return;
    }
    std::string text;
    append_entry(text, made);
    // Appended in one write under the lock, so that entries of shells running at once never mix.
    const common::UniqueFd fd(
        ::open(m_record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) (void)!::write(fd.get(), text.data(), text.size());
}

}  // namespace framework
