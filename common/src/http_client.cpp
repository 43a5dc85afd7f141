/*
 * Runs HTTP transfers on libcurl, either collecting the answer or passing its head and body to
 * callbacks as they arrive. A public call puts a Transfer on its stack, and perform_checked hands
 * it to perform_detailed. While libcurl runs, the header, body and progress callbacks record the
 * state of the answer, and any reason to stop, in that same object. When the request has a
 * url_check, redirects are followed here and not by libcurl, so that a target is checked before a
 * connection to it is made.
 */
#include "common/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace common {

namespace {

using clock_type = std::chrono::steady_clock;

// Concurrent first transfers wait here until one of them has set libcurl up, as the global setup
// must not be run by several threads at once on every build.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, which a plain char from
               // 0x80 up may be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Line ends are cut at the back only. The bare CRLF that closes a head thus trims to nothing,
    // which is how on_header_line recognises it.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// State shared with the libcurl callbacks for one transfer.
struct Transfer {
    // Owned by perform_detailed, which frees it on return, so it is valid only while a transfer
    // runs.
    CURL* handle = nullptr;
    // Borrowed: the request must outlive the transfer.
    const HttpRequest* request = nullptr;
    bool streaming = false;
    std::function<bool(long, const HttpHeaders&)> on_head;
    std::function<bool(std::string_view)> on_chunk;

    HttpHeaders headers;  // of the answer being received
    long status = 0;
    bool head_done = false;  // the final answer's head is complete
    bool head_delivered = false;
    std::string body;
    // Set before a callback makes libcurl stop, so that perform_detailed can report this text and
    // not libcurl's generic error.
    std::optional<std::string> abort_reason;

    clock_type::time_point started = clock_type::now();
    clock_type::time_point head_at{};
    clock_type::time_point last_activity = clock_type::now();
    bool manual_redirects = false;  // redirects are followed hop by hop by perform_checked
    std::optional<std::string> redirect_to;  // set when a hop ended in a redirect to follow

    // A head that ends with a redirect curl will follow, or an interim 1xx, is not the final one.
    bool is_interim(long code) const {
        if (code >= 100 && code < 200) return true;
        // A 3xx without a Location, such as 304, leads nowhere and so counts as the final answer.
        if ((request->follow_redirects || manual_redirects) && code >= 300 && code < 400 &&
            find_header(headers, "location"))
            return true;
        return false;
    }

    // Calls on_head at most once per transfer, although the header callback, the body callback and
    // the end of the transfer may each come here. Only the call in which the receiver refuses
    // answers false; later ones see the head as delivered.
    bool deliver_head() {
        if (head_delivered) return true;
        head_delivered = true;
        if (on_head && !on_head(status, headers)) {
            abort_reason = "transfer aborted by the receiver";
            return false;
        }
        return true;
    }
};

// libcurl calls this once for each complete header line. Answering with anything but the given
// length makes it fail the transfer, which is how a refused head stops it.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.last_activity = clock_type::now();
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (first, interim or after a redirect).
        t.headers.clear();
        t.head_done = false;
        return length;
    }
    if (trim(line).empty()) {
        long code = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &code);
        t.status = code;
        if (!t.is_interim(code)) {
            t.head_done = true;
            t.head_at = clock_type::now();
            // The receiver sees the head as soon as it is complete, also when no body follows soon.
            if (t.streaming && !t.deliver_head()) return 0;
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    // Only the first colon separates, so "Server: a:b" gives "Server" and "a:b".
    t.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return length;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.last_activity = clock_type::now();
    // The body of a redirect that is followed hop by hop is not the caller's.
    if (t.manual_redirects && !t.head_done) return length;
    if (!t.streaming) {
        t.body.append(data, length);
        return length;
    }
    // The head has normally gone out at its blank line already; asking again keeps the order of
    // head before body in any case.
    if (!t.deliver_head()) return CURL_WRITEFUNC_ERROR;
    if (t.on_chunk && !t.on_chunk(std::string_view(data, length))) {
        t.abort_reason = "transfer aborted by the receiver";
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// libcurl calls this often while data flows but only about once a second when nothing happens, so
// a limit may be overrun by about that much. A limit of 0 is off, and a non-zero answer ends the
// transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    const auto now = clock_type::now();
    const auto elapsed_ms = [&](clock_type::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    };
    // Interim answers and redirects that libcurl follows itself all count against one span, since
    // head_done stays false until the final head. With hop-by-hop redirects the span starts anew
    // at each hop.
    if (!t.head_done && t.request->head_timeout_ms > 0 && elapsed_ms(t.started) >= t.request->head_timeout_ms) {
        t.abort_reason = "no answer within " + std::to_string(t.request->head_timeout_ms) + " ms";
        return 1;
    }
    if (t.head_done && t.request->body_timeout_ms > 0 && elapsed_ms(t.head_at) >= t.request->body_timeout_ms) {
        t.abort_reason = "answer body incomplete after " + std::to_string(t.request->body_timeout_ms) + " ms";
        return 1;
    }
    // Only received header lines and body data reset this clock, so the limit must also leave room
    // for sending a long request body.
    if (t.request->idle_timeout_ms > 0 && elapsed_ms(t.last_activity) >= t.request->idle_timeout_ms) {
        t.abort_reason = "no data received for " + std::to_string(t.request->idle_timeout_ms) + " ms";
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Makes one libcurl transfer to the target, which is the request's own URL or a later hop. A
// failure carries head_done, so a caller can tell one that came before the final head from one
// during the body.
tl::expected<HttpResponse, HttpFailure> perform_detailed(Transfer& t, const std::string& target) {
    const auto failure = [&t](std::string message) {
        return tl::unexpected<HttpFailure>(HttpFailure{std::move(message), t.head_done});
    };
    const HttpRequest& request = *t.request;
    const std::string_view url = target;
    const bool is_https = url.size() >= 8 && iequals(url.substr(0, 8), "https://");
    const bool is_http = url.size() >= 7 && iequals(url.substr(0, 7), "http://");
    if (!is_https && !(is_http && !request.https_only)) {
        return failure(request.https_only ? "only https URLs are allowed" : "only http and https URLs are allowed");
    }

    global_init_once();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return failure("cannot create an HTTP transfer");
    CURL* c = handle.get();
    t.handle = c;

    // Starts empty, so that an error for which libcurl writes no text is noticed below and worded
    // by curl_easy_strerror.
    char error_buffer[CURL_ERROR_SIZE] = {0};
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    // The scheme test above sees only the first URL; this holds redirects that libcurl follows to
    // the same schemes.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // With manual redirects libcurl stops at the 3xx answer, and perform_checked decides about its
    // target.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects && !t.manual_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    if (request.accept_encoding) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // This limit covers one transfer, so with hop-by-hop redirects each hop gets the full time.
    if (request.timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    if (request.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    if (!request.proxy.empty()) curl_easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());
    if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());

    // HEAD needs NOBODY: sent as a custom method it would leave libcurl waiting for a body that
    // never comes.
    if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // An empty body is set for these methods too. Otherwise a POST would take its body from
    // libcurl's read callback, which reads standard input by default. PUT and PATCH keep the name
    // given as custom request.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        // libcurl does not copy these bytes but reads them during the transfer; the explicit size
        // lets them contain NUL.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (const auto& [name, value] : request.headers) {
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
        if (!next) return failure("cannot build the request headers");
        // The append returned the head of the list that header_list still owns. Without the
        // release, reset would free the very list it is given. When the append fails, the old list
        // is intact and still freed by its owner.
        header_list.release();
        header_list.reset(next);
    }
    if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (request.head_timeout_ms > 0 || request.body_timeout_ms > 0 || request.idle_timeout_ms > 0) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        // libcurl calls the progress function only when NOPROGRESS is off.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    t.started = clock_type::now();
    t.last_activity = t.started;
    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        if (t.abort_reason) return failure(*t.abort_reason);
        return failure(error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
    }

    HttpResponse response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    const char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) response.effective_url = effective;
    t.status = response.status;
    if (t.manual_redirects && !t.head_done) {
        // A redirect to follow: its target goes back to the hop loop.
        const char* next = nullptr;
        // libcurl resolves a relative Location against the current URL, so url_check is given a
        // complete one.
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr) return failure("redirect without a usable target");
        t.redirect_to = next;
        return response;
    }
    // Makes sure that a streaming caller who gets a response has seen its head first.
    if (t.streaming && !t.deliver_head()) return failure(*t.abort_reason);
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    return response;
}

// Follows redirects hop by hop when the request checks every target before connecting to it.
tl::expected<HttpResponse, HttpFailure> perform_checked(Transfer& t) {
    const HttpRequest& request = *t.request;
    if (!request.url_check) return perform_detailed(t, request.url);
    // With redirects off, a 3xx is a final answer and the loop below ends after one transfer.
    t.manual_redirects = request.follow_redirects;
    std::string target = request.url;
    constexpr int max_redirects = 10;
    // Hops 0 to 10 make at most eleven requests; a redirect in the eleventh answer is refused,
    // which matches MAXREDIRS.
    for (int hop = 0;; ++hop) {
        if (auto refusal = request.url_check(target)) return tl::unexpected<HttpFailure>(HttpFailure{*refusal, false});
        t.headers.clear();
        t.head_done = false;
        // A target left from the previous hop would make a final answer look like another
        // redirect.
        t.redirect_to.reset();
        auto response = perform_detailed(t, target);
        if (!response || !t.redirect_to) return response;
        if (hop >= max_redirects) return tl::unexpected<HttpFailure>(HttpFailure{"Maximum (10) redirects followed", false});
        target = *t.redirect_to;
    }
}

// Keeps only the failure's message, for callers that need not know whether the head had arrived.
result<HttpResponse> perform(Transfer& t) {
    auto outcome = perform_checked(t);
    if (!outcome) return fail(std::move(outcome.error().message));
    return std::move(*outcome);
}

}  // namespace

// On success the response holds the status and headers but no body, as the chunks went to
// on_chunk.
tl::expected<HttpResponse, HttpFailure> http_stream(const HttpRequest& request,
                                                    std::function<bool(long, const HttpHeaders&)> on_head,
                                                    std::function<bool(std::string_view)> on_chunk) {
    Transfer t;
    t.request = &request;
    t.streaming = true;
    t.on_head = std::move(on_head);
    t.on_chunk = std::move(on_chunk);
    return perform_checked(t);
}

// Of repeated headers only the first is found. The pointer leads into the given list and lasts
// only until that list changes.
const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return &value;
    }
    return nullptr;
}

// A status such as 404 is still a success here; only a transfer that could not be completed is an
// error.
result<HttpResponse> http_perform(const HttpRequest& request) {
    Transfer t;
    t.request = &request;
    return perform(t);
}

result<HttpResponse> http_perform_streaming(const HttpRequest& request,
                                            std::function<bool(long, const HttpHeaders&)> on_head,
                                            std::function<bool(std::string_view)> on_chunk) {
    Transfer t;
    t.request = &request;
    t.streaming = true;
    t.on_head = std::move(on_head);
    t.on_chunk = std::move(on_chunk);
    return perform(t);
}

}  // namespace common
