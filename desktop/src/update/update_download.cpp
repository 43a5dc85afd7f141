/*
 * Streams an installer over HTTP into a ".part" file and renames it once the body is complete.
 * `download_installer` checks the URL, then gives the HTTP client callbacks into one
 * `DownloadRun`: `on_head` picks the target and opens the file, `on_chunk` writes and reports, and
 * `finish` turns the outcome into a path or an error text. A failing callback records its text
 * through `stop` and returns false; `finish` prefers that text to the client's. The destructor
 * clears up after a failed run, and a process-wide set of targets keeps two runs off the same
 * file.
 */
#include "update/update_download.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/shell_log.hpp"
#include "common/http_client.hpp"
#include "common/http_status.hpp"
#include "common/text.hpp"
#include "update/update_files.hpp"

namespace tarnwick::update {

namespace fs = std::filesystem;

namespace {

// Targets being written right now: a second download of the same name would share its ".part".
class ActiveTargets {
  public:
    // Looks up and inserts under one lock, so of two callers with the same target exactly one gets
    // true.
    bool claim(const fs::path& target) {
        std::lock_guard lock(m_mutex);
        return m_targets.insert(target).second;
    }
    void release(const fs::path& target) {
        std::lock_guard lock(m_mutex);
        m_targets.erase(target);
    }

  private:
    std::mutex m_mutex;
    std::set<fs::path> m_targets;
};

ActiveTargets& active_targets() {
    static ActiveTargets targets;
    return targets;
}

// The whole value must be decimal digits that fit 64 bits: "1024" gives 1024, while "12, 12", "+5"
// and " 5" give nullopt and the size counts as unknown.
std::optional<std::uint64_t> exact_length(const common::HttpHeaders& headers) {
    const std::string* value = common::find_header(headers, "content-length");
    if (value == nullptr || value->empty()) return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (error != std::errc{} || end != value->data() + value->size()) return std::nullopt;
    return length;
}

// The file being written and the bookkeeping of one download.
class DownloadRun {
  public:
    DownloadRun(const DownloadOptions& options, spdlog::logger& log) : m_options(options), m_log(log) {}
    // The order matters: the file is closed before its part is removed, and the claim is released
    // last, so another run cannot open the same ".part" while this one is still deleting it.
    ~DownloadRun() {
        close_file();
        if (m_part && !m_finished) {
            std::error_code ignored;
            fs::remove(*m_part, ignored);
        }
        if (m_claimed) active_targets().release(m_target);
    }

    bool on_head(const std::string& url, long status, const common::HttpHeaders& headers) {
        m_head_seen = true;
        if (status < 200 || status > 299) {
            return stop(fmt::format("下载失败，状态码: {}", common::http_status_text(status)));
        }
        // Zero stands for an unknown size; it turns off the percentage and the short-body check in
        // `finish`.
        m_total = exact_length(headers).value_or(0);
        m_log.info("[更新] 文件大小: {} bytes", m_total);
        auto folder = m_options.downloads_dir();
        if (!folder) return stop(fmt::format("获取数据目录失败: {}", folder.error()));
        std::error_code error;
        fs::create_directories(*folder, error);
        if (error) return stop(fmt::format("创建下载目录失败: {}", error.message()));
        m_target = *folder / installer_file_name(url);
        if (!active_targets().claim(m_target)) return stop("创建文件失败: 同名安装包正在下载");
        // Set only after the claim is won: a run that lost must not release the other run's entry
        // in its destructor.
        m_claimed = true;
        // Looks at the link itself rather than its target, so a dangling link under this name is
        // found and removed too.
        if (fs::exists(fs::symlink_status(m_target, error))) {
            m_log.info("[更新] 删除旧文件: {}", common::path_to_text(m_target));
            fs::remove(m_target, error);
        }
        fs::path part = m_target;
        part += ".part";
        m_file = std::fopen(part.c_str(), "wb");
        if (m_file == nullptr) return stop(fmt::format("创建文件失败: {}", std::strerror(errno)));
        // Set only once the open has succeeded, so the destructor never removes a part this run
        // did not open.
        m_part = part;
        return true;
    }

    bool on_chunk(std::string_view chunk) {
        if (std::fwrite(chunk.data(), 1, chunk.size(), m_file) != chunk.size()) {
            return stop(fmt::format("写入文件失败: {}", std::strerror(errno)));
        }
        m_downloaded += chunk.size();
        const double percentage =
            m_total > 0 ? static_cast<double>(m_downloaded) / static_cast<double>(m_total) * 100.0 : -1.0;
        // Reports in steps of at least one point: of 1000 bytes, 5 give 0.5 and no report, 15 give
        // 1.5 and a report, and the next comes from 2.5 on. An unknown size gives -1, which passes
        // neither test because the last reported value starts at 0.
        if (percentage >= 100.0 || percentage - m_last_reported >= 1.0) {
            m_log.info("[更新] 进度: {:.1f}% ({}/{})", percentage, m_downloaded, m_total);
            if (m_options.on_progress) m_options.on_progress({m_downloaded, m_total, percentage});
            m_last_reported = percentage;
        }
        return true;
    }

    common::result<fs::path> finish(const common::result<common::HttpResponse>& outcome) {
        if (m_failure) return common::fail(*m_failure);
        if (!outcome) {
            // Whether a head was seen tells a failed connection from a body that broke off.
            return common::fail((m_head_seen ? "读取数据失败: " : "连接服务器失败: ") + outcome.error());
        }
        if (!m_part) return common::fail("创建文件失败: no answer head was seen");
        // A known size must be reached: 900 of 1000 bytes fail here, before the rename, so a short
        // file does not get the final name.
        if (m_total > 0 && m_downloaded < m_total) {
            return common::fail(
                fmt::format("读取数据失败: body ended after {} of {} bytes", m_downloaded, m_total));
        }
        // Closing flushes buffered bytes, so a full disk may show up only here. The pointer is
        // nulled on both paths because the stream is gone even after a failed close, and the
        // destructor must not close it again.
        if (std::fclose(m_file) != 0) {
            m_file = nullptr;
            return common::fail(fmt::format("写入文件失败: {}", std::strerror(errno)));
        }
        m_file = nullptr;
        std::error_code error;
        fs::rename(*m_part, m_target, error);
        if (error) return common::fail(fmt::format("写入文件失败: {}", error.message()));
        // From here on the destructor leaves the file in place.
        m_finished = true;
        // With an unknown size the byte count doubles as the total, so a body of 5000 bytes ends
        // as 5000 of 5000.
        if (m_options.on_finished)
            m_options.on_finished({m_downloaded, m_total > 0 ? m_total : m_downloaded, 100.0});
        m_log.info("[更新] 下载完成: {}", common::path_to_text(m_target));
        return m_target;
    }

  private:
    bool stop(std::string text) {
        m_failure = std::move(text);
        return false;
    }
    void close_file() {
        if (m_file != nullptr) std::fclose(m_file);
        m_file = nullptr;
    }

    // Held by reference, like the logger: both must outlive the run, which they do as a parameter
    // and an earlier local of `download_installer`.
    const DownloadOptions& m_options;
    spdlog::logger& m_log;
    bool m_head_seen = false;
    bool m_claimed = false;
    bool m_finished = false;
    std::optional<std::string> m_failure;
    std::optional<fs::path> m_part;
    fs::path m_target;
    std::FILE* m_file = nullptr;
    std::uint64_t m_total = 0;
    std::uint64_t m_downloaded = 0;
    double m_last_reported = 0;
};

// A pre-signed link carries its credential in the query, so the log keeps only origin and path.
std::string_view without_query(std::string_view url) {
    return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

nlohmann::ordered_json to_json(const DownloadProgress& progress) {
    nlohmann::ordered_json out;
    out["downloaded"] = progress.downloaded;
    out["total"] = progress.total;
    out["percentage"] = progress.percentage;
    return out;
}

common::result<fs::path> download_installer(const std::string& url, const DownloadOptions& options) {
    std::shared_ptr<spdlog::logger> logger =
        options.logger ? options.logger : base::module_logger("commands");
    logger->info("[更新] 开始下载更新包: {}", without_query(url));
    if (auto refusal = check_download_url(url))
        return common::fail(fmt::format("连接服务器失败: {}", *refusal));

    common::HttpRequest request;
    request.url = url;
    // The bytes written are compared with Content-Length, which measures the body as sent, so a
    // content encoding must not make the two differ.
    request.accept_encoding = false;
    request.idle_timeout_ms = options.stall_timeout_ms;
    request.url_check = [](std::string_view target) { return check_download_url(target); };

    DownloadRun run(options, *logger);
    auto outcome = common::http_perform_streaming(
        request,
        [&](long status, const common::HttpHeaders& headers) { return run.on_head(url, status, headers); },
        [&](std::string_view chunk) { return run.on_chunk(chunk); });
    return run.finish(outcome);
}

}  // namespace tarnwick::update
