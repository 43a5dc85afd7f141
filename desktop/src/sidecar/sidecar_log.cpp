/*
 * Prepares and writes one log file per child name and UTC day. open_sidecar_log moves an oversized
 * file aside, prunes old files and only then opens, so that after a successful rename the open
 * creates a fresh file. The returned LogFile owns the descriptor and closes it on destruction.
 */
#include "sidecar/sidecar_log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/app_paths.hpp"
#include "common/text.hpp"
#include "platform/known_folders.hpp"

namespace tarnwick::sidecar {

namespace {

std::string error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Keeps the 7 names that sort first in descending byte order; the clean-up ignores every failure.
void clean_up(const std::filesystem::path& folder, std::string_view name) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string file_name = common::path_to_text(it->path().filename());
        // Files set aside as ".old.log" also end in ".log", so they count towards the number kept.
        if (file_name.starts_with(name) && ends_with(file_name, ".log"))
            files.emplace_back(file_name, it->path());
    }
    // Zero-padded dates make name order equal date order. Within one day ".old.log" comes ahead of
    // ".log", because 'o' is greater than 'l'.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // With 9 matching files, indexes 7 and 8 are removed.
    for (size_t i = sidecar_log_keep; i < files.size(); ++i) {
        std::error_code ignored;
        std::filesystem::remove(files[i].second, ignored);
    }
}

}  // namespace

LogFile::~LogFile() {
    if (m_fd >= 0) ::close(m_fd);
}

void LogFile::write(std::string_view bytes) {
    // A short write moves the view forward and the loop sends the rest. An interrupted call is
    // repeated; any other error drops what remains.
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string sidecar_log_stem(std::string_view name, std::chrono::system_clock::time_point now) {
    // Rounds down to midnight UTC, so the name can differ from the local date around midnight.
    const auto days = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date{days};
    return fmt::format("{}-{:04}-{:02}-{:02}", name, static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::unique_ptr<LogFile> open_sidecar_log(const std::filesystem::path& folder, std::string_view name,
                                          std::chrono::system_clock::time_point now) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "[tarnwick] Failed to create log dir %s: %s\n",
                     common::path_to_text(folder).c_str(), error_text(ec).c_str());
        return nullptr;
    }
    const std::string stem = sidecar_log_stem(name, now);
    const auto path = folder / (stem + ".log");
    std::error_code size_ec;
    const auto size = std::filesystem::file_size(path, size_ec);
    // A missing file gives an error code and skips the rotation. A file of exactly 5,242,880 bytes
    // stays; one byte more moves it, replacing any file set aside earlier that day.
    if (!size_ec && size > sidecar_log_limit) {
        std::error_code ignored;
        std::filesystem::rename(path, folder / (stem + ".old.log"), ignored);
    }
    clean_up(folder, name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Saved at once, since the calls that build the message may change errno.
        const int code = errno;
        std::fprintf(stderr, "[tarnwick] Failed to open log file %s: %s (os error %d)\n",
                     common::path_to_text(path).c_str(), std::strerror(code), code);
        return nullptr;
    }
    return std::make_unique<LogFile>(fd);
}

std::filesystem::path child_log_dir() {
    auto dir = base::app_log_dir();
    return dir ? *dir : platform::temp_dir();
}

}  // namespace tarnwick::sidecar
