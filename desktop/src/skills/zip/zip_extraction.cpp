/*
 * Unpacks an archive into a newly made temporary folder and removes that folder again if any step
 * fails. Entries are handled in directory order: each is opened, its name is turned into path
 * components below the folder, and it then becomes a folder or a file. One object carries the
 * state shared by all entries, namely the bytes written so far, checked against the limit before
 * each write, and the folders known to exist. Failures carry a prefix naming the step and pass up
 * unchanged to the cleanup.
 */
#include "skills/zip/zip_extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/dir_tree.hpp"
#include "common/unique_fd.hpp"
#include "skills/skill_fs.hpp"
#include "skills/temp_folder.hpp"
#include "skills/zip/zip_reader.hpp"

namespace tarnwick::skills {

namespace fs = std::filesystem;

namespace {

tl::unexpected<std::string> extraction_failure(std::string_view prefix, std::string_view detail) {
    return common::fail(fmt::format("{}: {}", prefix, detail));
}

// The entry's path below the extraction folder, or nothing when it would lead out of it.
// "/" and "\" both separate; a first component "<letter>:" is a drive; a leading separator is a
// root (UNC names included); "." stays and ".." goes up, never above the folder.
std::optional<std::vector<std::string>> relative_components(std::string_view name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The end counts as a separator too, so the last component is handled in the loop; a trailing
    // separator just yields an empty part, which is dropped. "a/../b\c" becomes b, c, while
    // "a/../../b" is refused at the second "..", when no parts are left.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

common::status write_entry_piece(int fd, std::span<const std::uint8_t> piece) {
    std::size_t done = 0;
    // A write may take fewer bytes than offered, or be interrupted by a signal before taking any,
    // so the loop goes on from `done`.
    while (done < piece.size()) {
        const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return common::fail(std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Serves one archive: the byte count and the known folders belong to a single target folder and
// are not reset.
class Extraction {
  public:
    Extraction(fs::path folder, const ExtractLimits& limits)
        : m_folder(std::move(folder)), m_limits(limits) {}

    common::status run(const fs::path& archive) {
        // The reader works on this descriptor without owning it, so it is declared first and
        // closed after the reader is gone.
        common::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!fd) return extraction_failure("打开 zip 文件失败", std::strerror(errno));
        // Opening a folder succeeds on this system; it is no archive file.
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            return extraction_failure("打开 zip 文件失败", std::strerror(errno));
        if (S_ISDIR(info.st_mode)) return extraction_failure("打开 zip 文件失败", std::strerror(EISDIR));

        auto reader = zip::ZipReader::open(fd.get(), m_limits.max_entries);
        if (!reader) return extraction_failure("解析 zip 文件失败", reader.error());
        for (std::size_t index = 0; index < reader->size(); ++index) {
            // Opening comes before the name check, so an entry that cannot be opened fails the
            // whole extraction even if its name would have been passed over.
            auto entry = reader->open_entry(index);
            if (!entry) return extraction_failure("读取 zip entry 失败", entry.error());
            auto parts = relative_components(entry->name);
            // No components are left for names such as "./" or "a/..", which mean the extraction
            // folder itself.
            if (!parts || parts->empty()) continue;
            if (entry->is_folder) {
                if (auto made = make_folder(*parts); !made) return made;
                continue;
            }
            if (auto written = write_file(*reader, *entry, *parts); !written) return written;
        }
        return {};
    }

  private:
    // Joins the first `count` components with "/". Folders and parents of files are both keyed in
    // this form, so "a/b/" and the parent of "a/b/c.txt" are the same key, "a/b".
    static std::string joined(const std::vector<std::string>& parts, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) out.push_back('/');
            out += parts[i];
        }
        return out;
    }

    common::status make_folder(const std::vector<std::string>& parts) {
        std::string relative = joined(parts, parts.size());
        if (m_known_folders.contains(relative)) return {};
        if (auto made = create_folders(m_folder / relative); !made)
            return extraction_failure("创建目录失败", made.error());
        m_known_folders.insert(std::move(relative));
        return {};
    }

    common::status write_file(const zip::ZipReader& reader, const zip::OpenedEntry& entry,
                              const std::vector<std::string>& parts) {
        const std::string relative = joined(parts, parts.size());
        const fs::path target = m_folder / relative;
        // A file directly in the extraction folder needs no parent, as that folder already exists.
        // For others the parent is created when missing, because an archive need not list its
        // folders or may list them after their files.
        if (parts.size() > 1) {
            // Folders this extraction made or saw are not asked for again.
            std::string parent = joined(parts, parts.size() - 1);
            if (!m_known_folders.contains(parent)) {
                struct stat info {};
                if (::stat(target.parent_path().c_str(), &info) != 0) {
                    if (auto made = create_folders(target.parent_path()); !made) {
                        return extraction_failure("创建父目录失败", made.error());
                    }
                }
                m_known_folders.insert(std::move(parent));
            }
        }
        // A later entry with the same path empties the file and replaces its content; the bytes of
        // the earlier one still count towards the limit. `O_NOFOLLOW` refuses a symbolic link in
        // the last component.
        common::UniqueFd out(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        if (!out) return extraction_failure("创建文件失败", std::strerror(errno));
        const zip::ByteSink sink = [&](std::span<const std::uint8_t> piece) -> common::status {
            // `m_written` does not exceed the maximum, so the subtraction cannot wrap, as adding
            // the sizes could. With a maximum of 100 and 90 written, a piece of 11 is refused
            // before any of it reaches the file. The count is of decoded bytes, not of the sizes
            // the archive states.
            if (piece.size() > m_limits.max_bytes - m_written) {
                return common::fail(
                    fmt::format("解压后总大小超过限制（最大 {}MB）", m_limits.max_bytes / (1024 * 1024)));
            }
            m_written += piece.size();
            return write_entry_piece(out.get(), piece);
        };
        if (auto copied = reader.read_entry(entry, sink); !copied)
            return extraction_failure("解压文件失败", copied.error());
        // Closed by hand because closing can report a write error, which would be lost in the
        // destructor.
        if (out.reset() != 0) return extraction_failure("解压文件失败", std::strerror(errno));
        return {};
    }

    fs::path m_folder;
    ExtractLimits m_limits;
    std::uint64_t m_written = 0;
    std::unordered_set<std::string> m_known_folders;
};

}  // namespace

common::result<fs::path> extract_zip_to_temp(const fs::path& archive, const ExtractLimits& limits) {
    auto temp = skills_temp_dir();
    if (!temp) return extraction_failure("创建临时目录失败", temp.error());
    std::string pattern = (*temp / fmt::format("tarnwick_skill_{}_XXXXXX", now_seconds())).string();
    // `mkdtemp` replaces the X characters in place and creates the folder for the owner alone, so
    // `pattern` holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return extraction_failure("创建临时目录失败", std::strerror(errno));
    const fs::path folder = pattern;

    Extraction extraction(folder, limits);
    if (auto done = extraction.run(archive); !done) {
        // The caller never learns the folder, so nothing of a failed extraction may stay.
        (void)common::remove_dir_tree(folder);
        return common::fail(done.error());
    }
    return folder;
}

}  // namespace tarnwick::skills
