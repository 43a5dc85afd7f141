/*
 * Blocking HTTP requests made from an event-driven transfer. A call translates the request into a
 * policy, creates an io_context and a driver of its own, starts one transfer and runs the loop on
 * the calling thread until the end event arrives. The events write into local variables, from
 * which a response or a failure is built afterwards. A buffered call takes the body once at the
 * end; a streaming call hands each piece to a callback instead.
 */
#include "common/http_client.hpp"

#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "common/net/curl_driver.hpp"
#include "common/text.hpp"

namespace common {

namespace {

net::CurlPolicy policy_of(const HttpRequest& request) {
    net::CurlPolicy policy;
    if (request.https_only) {
        policy.protocols = "https";
        policy.scheme_refusal = "only https URLs are allowed";
        // Without https_only, the three scheme settings keep the defaults of CurlPolicy.
        policy.redirect_scheme_refusal.clear();
    }
    policy.follow_redirects = request.follow_redirects;
    if (request.url_check) {
        // Holds its own copy of the check, so the policy can outlive the request. An unset check
        // gets no hook, since the lambda would count as set.
        policy.hop_check = [check = request.url_check](const std::string& url) { return check(url); };
    }
    policy.accept_encoding = request.accept_encoding;
    if (!request.proxy.empty()) policy.proxy = request.proxy;
    policy.ca_file = request.ca_file;
    policy.timeout = std::chrono::milliseconds(request.timeout_ms);
    policy.connect_timeout = std::chrono::milliseconds(request.connect_timeout_ms);
    policy.head_timeout = std::chrono::milliseconds(request.head_timeout_ms);
    policy.body_timeout = std::chrono::milliseconds(request.body_timeout_ms);
    policy.idle_timeout = std::chrono::milliseconds(request.idle_timeout_ms);
    return policy;
}

// One transfer on a driver of its own, run by the calling thread until the transfer ends.
tl::expected<HttpResponse, HttpFailure> run(const HttpRequest& request, bool streaming,
                                            const std::function<bool(long, const HttpHeaders&)>& on_head,
                                            const std::function<bool(std::string_view)>& on_chunk) {
    boost::asio::io_context io;
    auto driver = net::CurlDriver::create(io.get_executor());
    HttpResponse response;
    std::optional<HttpFailure> failure;
    std::shared_ptr<net::CurlTransfer> transfer;

    net::CurlTransfer::Events events;
    // The response is filled before the callback is asked. A buffered request, or a streaming one
    // without a callback, answers true and so lets the transfer go on.
    events.on_head = [&](const net::CurlHead& head) {
        response.status = head.status;
        response.headers = head.headers;
        response.effective_url = head.url;
        return !streaming || !on_head || on_head(response.status, response.headers);
    };
    if (streaming) {
        // Set for streaming alone; otherwise the body stays in the transfer until it is taken
        // after the loop.
        events.on_body = [&] {
            // Captured by reference because `transfer` is still null here and is assigned only
            // when start() returns.
            const std::string chunk = transfer->take();
            return !on_chunk || on_chunk(chunk);
        };
    }
    bool ended = false;
    events.on_end = [&](const net::CurlEnd& end) {
        ended = true;
        // Keeps whether the head had arrived, so a caller can tell a failure before the response
        // from one in the middle of it.
        if (end.error) failure = HttpFailure{*end.error, end.head_received};
    };
    net::CurlRequest outgoing{request.method, request.url, request.headers, request.body};
    transfer = driver->start(std::move(outgoing), policy_of(request), std::move(events));
    // Until the transfer ends; the pooled connection's socket would keep `run` going.
    while (!ended && io.run_one() > 0) {
    }
    // A failure wins over whatever part of the response was already stored.
    if (failure) return tl::unexpected(std::move(*failure));
    if (!streaming) response.body = transfer->take();
    return response;
}

}  // namespace

// Passes the whole failure on, head_received included, where the http_perform functions keep its
// message alone.
tl::expected<HttpResponse, HttpFailure> http_stream(const HttpRequest& request,
                                                    std::function<bool(long, const HttpHeaders&)> on_head,
                                                    std::function<bool(std::string_view)> on_chunk) {
    return run(request, true, on_head, on_chunk);
}

// Compares names without regard to ASCII case and returns the first match, or null. The pointer
// leads into `headers`, so it is good only while they live unchanged.
const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (common::iequals_ascii(key, name)) return &value;
    }
    return nullptr;
}

result<HttpResponse> http_perform(const HttpRequest& request) {
    auto outcome = run(request, false, {}, {});
    if (!outcome) return fail(std::move(outcome.error().message));
    return std::move(*outcome);
}

// The returned response carries status, headers and URL, but its body stays empty: the pieces went
// to on_chunk, or were dropped if there is none.
result<HttpResponse> http_perform_streaming(const HttpRequest& request,
                                            std::function<bool(long, const HttpHeaders&)> on_head,
                                            std::function<bool(std::string_view)> on_chunk) {
    auto outcome = run(request, true, on_head, on_chunk);
    if (!outcome) return fail(std::move(outcome.error().message));
    return std::move(*outcome);
}

}  // namespace common
