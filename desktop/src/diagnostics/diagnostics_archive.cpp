/*
 * Packs four fixed entries and the recent logs into one tar under the workspace.
 * export_diagnostics_tar drives the work: the two configuration files go through a redactor in
 * memory, other files are copied from an open descriptor, and a fixed file that cannot be found
 * becomes a placeholder entry, so a finished archive has all four names. A fixed entry that fails
 * ends the export, while a log that fails is passed over. The startup failure is cleared from the
 * run-state record only after the tar is finished, so the packed copy can still show it.
 */
#include "diagnostics/diagnostics_archive.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/app_paths.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "diagnostics/run_state.hpp"
#include "diagnostics/secret_redaction.hpp"

namespace tarnwick::diagnostics {

namespace {

// 48 hours: 48 * 3600 = 172,800 seconds.
constexpr auto recent_window = std::chrono::seconds(172'800);

std::string os_error(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

// Follows symbolic links, so the time is that of the file pointed to. No value means that stat
// failed, which is_recent_log and order_paths_by_metadata each handle in their own way.
std::optional<std::chrono::system_clock::time_point> modified_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Only the owner's write bit counts: 0600 is stored as 0644 and 0400 as 0444. The other permission
// bits of the source do not reach the archive.
unsigned archive_mode(const struct stat& st) {
    return (st.st_mode & S_IWUSR) ? 0644 : 0444;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A configuration file with its secrets taken out, keeping the source's mode and time.
common::status append_redacted(TarWriter& archive, const std::string& name,
                               const std::filesystem::path& source, std::string (*redact)(std::string_view)) {
    const auto failed = [&](const std::string& error) {
        return common::fail(fmt::format("tar append_path_with_name {} failed: {}", name, error));
    };
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return failed(os_error(errno));
    // The redactor works on the whole text, so the file is read into memory and not streamed as in
    // append_archive_file.
    auto text = common::read_file(source);
    if (!text) return failed(text.error());
    // The file's own size is not used, since the redacted text may have another length.
    TarEntry entry{name, 0, archive_mode(st), st.st_mtim.tv_sec, '0'};
    if (auto s = archive.append_bytes(entry, redact(*text)); !s) return failed(s.error());
    return {};
}

}  // namespace

bool is_recent_log(const std::filesystem::path& path, std::chrono::system_clock::time_point now) {
    const auto modified = modified_at(path);
    // A file whose time cannot be read, for example because it was just deleted, does not count as
    // recent.
    if (!modified) return false;
    // The limit is inclusive: a file changed exactly 172,800 seconds ago still counts.
    return *modified > now || now - *modified <= recent_window;
}

std::vector<std::filesystem::path> order_paths_by_metadata(std::vector<std::filesystem::path> paths) {
    std::vector<std::pair<std::optional<std::chrono::system_clock::time_point>, std::filesystem::path>> keyed;
    // Each time is read once, before sorting. Asking the disk inside the comparison could give
    // changing answers while a log is being written, and the sort needs a consistent order. The
    // move in the same call does no harm, because the path is moved only when the pair is built,
    // after modified_at has returned.
    for (auto& path : paths) keyed.emplace_back(modified_at(path), std::move(path));
    // Two files with equal times, or two without a time, compare as equal, and the stable sort
    // leaves them in their incoming order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first && b.first) return *a.first > *b.first;
        return a.first.has_value() && !b.first.has_value();
    });
    std::vector<std::filesystem::path> ordered;
    for (auto& item : keyed) ordered.push_back(std::move(item.second));
    return ordered;
}

std::vector<std::filesystem::path> collect_recent_logs(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& name_matches,
    std::chrono::system_clock::time_point now) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // The error-code form does not throw, so a missing or unreadable folder yields an empty list.
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return found;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // A listing that breaks off midway keeps the files found so far.
        if (ec) break;
        std::error_code type_ec;
        // Folders, pipes and devices are skipped; a link to a regular file passes, since the check
        // follows links.
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = common::path_to_text(it->path().filename());
        if (!ends_with(name, ".log") || !name_matches(name)) continue;
        if (is_recent_log(it->path(), now)) found.push_back(it->path());
    }
    return order_paths_by_metadata(std::move(found));
}

common::status append_archive_file(TarWriter& archive, const std::string& name,
                                   const std::filesystem::path& source) {
    const auto failed = [&](const std::string& error) {
        return common::fail(fmt::format("tar append_path_with_name {} failed: {}", name, error));
    };
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(os_error(errno));
    struct stat st {};
    // Asking the descriptor and not the path ties size, mode and time to the file that is read
    // below, even if a log rotation puts another file at that path meanwhile.
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        ::close(fd);
        return failed(os_error(code));
    }
    TarEntry entry{name, static_cast<std::uint64_t>(st.st_size), archive_mode(st), st.st_mtim.tv_sec, '0'};
    // The result is held until the descriptor is closed, so success and failure both release it.
    auto appended = archive.append_from_fd(entry, fd);
    ::close(fd);
    if (!appended) return failed(appended.error());
    return {};
}

common::result<std::string> export_diagnostics_tar(const std::filesystem::path& workspace,
                                                   const std::filesystem::path& config_dir,
                                                   const std::optional<std::filesystem::path>& log_dir) {
    const auto folder = workspace / "diagnostics";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return common::fail(fmt::format("create dir failed: {} (os error {})", ec.message(), ec.value()));
    // The time in milliseconds keeps the names of successive exports apart.
    const auto path = folder / fmt::format("ystrel-diagnostics-{}-{}.tar", base::app_version, now_millis());
    auto created = TarWriter::create(path);
    if (!created) return common::fail("create tar failed: " + created.error());
    TarWriter& archive = *created;

    // A null redact means that the file is copied as it is; placeholder is the content used when
    // the file is not there.
    struct Fixed {
        const char* name;
        std::string_view placeholder;
        std::string (*redact)(std::string_view);
    };
    const Fixed fixed[] = {
        {"config.json", "{}", redact_app_config},
        {"engine.json", "{}", redact_engine_config},
        {"run-state.json", "{}", nullptr},
        {"panic-report.txt", "", nullptr},
    };
    for (const auto& item : fixed) {
        const auto source = config_dir / item.name;
        struct stat st {};
        if (::stat(source.c_str(), &st) == 0) {
            auto added = item.redact ? append_redacted(archive, item.name, source, item.redact)
                                     : append_archive_file(archive, item.name, source);
            if (!added) return common::fail(added.error());
        } else {
            // The zero time and the old-style type byte '\0', which tar readers take as a regular
            // file, set a placeholder apart from a copied file, whose type is '0'.
            TarEntry entry{item.name, 0, 0644, 0, '\0'};
            if (auto added = archive.append_bytes(entry, item.placeholder); !added) {
                return common::fail(fmt::format("tar append_data {} failed: {}", item.name, added.error()));
            }
        }
    }

    if (log_dir) {
        // Each group is collected and sorted on its own, so newest first holds within a group and
        // not across all logs.
        const std::function<bool(std::string_view)> groups[] = {
            [](std::string_view name) { return name.starts_with("ystrel-desktop"); },
            [](std::string_view name) { return name.starts_with("engine"); },
            [](std::string_view name) { return name.starts_with("pellkin"); },
            [](std::string_view name) { return name.find("wick") != std::string_view::npos; },
        };
        // Taken once, so that all groups are measured against the same cutoff.
        const auto now = std::chrono::system_clock::now();
        for (const auto& group : groups) {
            for (const auto& file : collect_recent_logs(*log_dir, group, now)) {
                const std::string file_name =
                    file.has_filename() ? common::path_to_text(file.filename()) : std::string("unknown.log");
                (void)append_archive_file(archive, "logs/" + file_name, file);
            }
        }
    }

    // Has to come before the clearing below: if the tar cannot be finished, the startup failure
    // stays on record for a later export.
    if (auto finished = archive.finish(); !finished)
        return common::fail("finish tar failed: " + finished.error());
    (void)clear_startup_failure(config_dir);
    const std::string text = path.native();
    // The lossy conversion alters only invalid UTF-8, so a difference means that the path cannot
    // be returned as text. The tar is already complete on disk by then.
    if (common::utf8_lossy(text) != text) return common::fail("tar path is not valid utf-8");
    return text;
}

}  // namespace tarnwick::diagnostics
