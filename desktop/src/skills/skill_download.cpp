/*
 * Streams a package to the caller's `on_piece` and sorts the result into an answer or a failure
 * tagged with its step. The two callbacks can stop the transfer early and note why in shared
 * locals, which are examined before the transfer's own outcome. An unsuccessful status or an
 * exceeded limit is therefore an answer that the caller must inspect, not an error.
 */
#include "skills/skill_download.hpp"

#include <charconv>

#include <fmt/format.h>

#include "common/http_client.hpp"
#include "common/http_status.hpp"

namespace tarnwick::skills {

std::string download_error_text(const DownloadError& error) {
    switch (error.step) {
        case DownloadStep::request:
            return fmt::format("下载失败: {}", error.detail);
        case DownloadStep::body:
            return fmt::format("读取下载内容失败: {}", error.detail);
        case DownloadStep::save:
            break;
    }
    // The save case leaves the switch to arrive here, so a value outside the enum also gets a
    // text.
    return fmt::format("保存临时文件失败: {}", error.detail);
}

std::string http_status_placeholder(long status) {
    return "HTTP " + common::http_status_text(status);
}

tl::expected<DownloadAnswer, DownloadError> download_package(
    const std::string& address, const DownloadSettings& settings,
    const std::function<common::status(std::string_view piece)>& on_piece) {
    common::HttpRequest request;
    request.method = "GET";
    request.url = address;
    request.connect_timeout_ms = settings.wait_ms;
    request.idle_timeout_ms = settings.wait_ms;
    request.accept_encoding = false;  // no added headers; the body is taken as it comes
    request.follow_redirects = true;

    DownloadAnswer answer;
    bool refused = false;  // stopped on purpose: a status outside 2xx, or over the limit
    std::uint64_t received = 0;
    std::optional<std::string> save_error;

    const auto on_head = [&](long status, const common::HttpHeaders& headers) {
        answer.status = status;
        if (!is_success_status(status)) {
            refused = true;
            return false;
        }
        // Refuses an oversized body before any of it is read. With a limit of 10, a declared 11
        // stops here and 10 goes on. A missing or malformed length is ignored, as the running
        // count below still applies.
        if (settings.max_bytes) {
            if (const std::string* length = common::find_header(headers, "content-length")) {
                std::uint64_t declared = 0;
                const char* end = length->data() + length->size();
                const auto parsed = std::from_chars(length->data(), end, declared);
                if (parsed.ec == std::errc() && parsed.ptr == end && declared > *settings.max_bytes) {
                    answer.over_limit = refused = true;
                    return false;
                }
            }
        }
        return true;
    };
    const auto on_chunk = [&](std::string_view chunk) {
        // Counted before the piece is handed over, so `on_piece` never gets more than the limit in
        // total.
        received += chunk.size();
        if (settings.max_bytes && received > *settings.max_bytes) {
            answer.over_limit = refused = true;
            return false;
        }
        if (auto taken = on_piece(chunk); !taken) {
            save_error = taken.error();
            return false;
        }
        return true;
    };

    auto outcome = common::http_stream(request, on_head, on_chunk);
    // A stop requested by a callback could otherwise pass for a transport failure, so both flags
    // are tested before `outcome`.
    if (save_error) return tl::unexpected(DownloadError{DownloadStep::save, *save_error});
    if (refused) return answer;
    if (!outcome) {
        // Once the head has arrived, a failure belongs to reading the body.
        const DownloadStep step = outcome.error().head_received ? DownloadStep::body : DownloadStep::request;
        return tl::unexpected(DownloadError{step, outcome.error().message});
    }
    answer.status = outcome->status;
    return answer;
}

}  // namespace tarnwick::skills
