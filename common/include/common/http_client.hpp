#pragma once
/// Blocking HTTP client, limited to http and https: one transfer on the shared libcurl driver,
/// run by the calling thread until it ends (link tarnwick_net).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace common {

/// Header list in the order it was sent or received.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// One request; zero for a limit means "no limit".
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    long timeout_ms = 0;          ///< whole transfer
    long connect_timeout_ms = 0;  ///< TCP/TLS connection set-up
    bool follow_redirects = true;
    std::string proxy;            ///< empty: the environment's proxy settings apply
    long head_timeout_ms = 0;     ///< from the start until the final answer's head has arrived
    long body_timeout_ms = 0;     ///< from the final head until the body is complete
    bool https_only = false;      ///< refuse plain http, for the first URL and every redirect
    std::string ca_file;          ///< extra trust anchors in PEM (empty: the system store)
    long idle_timeout_ms = 0;     ///< longest wait for the next received byte (head or body), from the start
    bool accept_encoding = true;  ///< ask for compressed bodies and decode them (adds Accept-Encoding)
    /// When set, the first URL and every redirect target must pass it before any connection to
    /// it; it answers the refusal text, or nullopt to allow. Redirects are then followed hop by
    /// hop here, at most 10.
    std::function<std::optional<std::string>(std::string_view url)> url_check;
};

/// The final answer after any redirects.
struct HttpResponse {
    long status = 0;
    HttpHeaders headers;
    std::string body;
    std::string effective_url;
};

/// Runs the request and accumulates the body; fails only when no answer arrived.
result<HttpResponse> http_perform(const HttpRequest& request);

/// Runs the request and hands the body to `on_chunk` as it arrives (the response's body stays empty).
/// `on_head` sees the final answer's status and headers before the first chunk.
/// Either callback returns false to abort the transfer, which then fails.
result<HttpResponse> http_perform_streaming(
    const HttpRequest& request, std::function<bool(long status, const HttpHeaders& headers)> on_head,
    std::function<bool(std::string_view chunk)> on_chunk);

/// A failed transfer, and whether the final answer's head had arrived before it failed.
struct HttpFailure {
    std::string message;
    bool head_received = false;
};

/// As `http_perform_streaming`, but a failure tells a request that got no final answer apart
/// from an answer whose body broke off.
tl::expected<HttpResponse, HttpFailure> http_stream(
    const HttpRequest& request, std::function<bool(long status, const HttpHeaders& headers)> on_head,
    std::function<bool(std::string_view chunk)> on_chunk);

/// Case-insensitive look-up of the first header with this name.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

}  // namespace common
