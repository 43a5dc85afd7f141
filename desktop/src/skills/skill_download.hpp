#pragma once
/// Downloading a skill package: one GET over http or https, the status with its reason phrase,
/// and the body handed out piece by piece, optionally under a size limit.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/result.hpp"
#include "skills/package_limits.hpp"

namespace tarnwick::skills {

/// The step at which a download failed; it decides the error text.
enum class DownloadStep {
    request,  ///< before the final answer's status was known: "下载失败: {}"
    body,     ///< while its body was read: "读取下载内容失败: {}"
    save,     ///< writing the local copy: "保存临时文件失败: {}"
};

struct DownloadError {
    DownloadStep step = DownloadStep::request;
    std::string detail;
};

/// The command's error text for a failed download.
std::string download_error_text(const DownloadError& error);

struct DownloadSettings {
    long wait_ms = download_wait_ms;         ///< the connection and every later wait for data
    std::optional<std::uint64_t> max_bytes;  ///< the largest body taken (inclusive)
};

/// The final answer of a download that did not fail.
struct DownloadAnswer {
    long status = 0;
    bool over_limit = false;  ///< the body is, or was declared, longer than the limit; reading stopped
};

/// Whether `status` is a success (200 to 299).
inline bool is_success_status(long status) {
    return status >= 200 && status <= 299;
}

/// "HTTP <code> <reason phrase>", the reason being "<unknown status code>" for a code without one.
std::string http_status_placeholder(long status);

/// GETs `address` with no added headers; http and https only, for the address and every redirect
/// (at most 10 followed); no limit on the total time. The body of a 2xx answer goes to `on_piece`
/// (whose error stops the download as a save failure); the body of any other answer is not read.
tl::expected<DownloadAnswer, DownloadError> download_package(
    const std::string& address, const DownloadSettings& settings,
    const std::function<common::status(std::string_view piece)>& on_piece);

}  // namespace tarnwick::skills
