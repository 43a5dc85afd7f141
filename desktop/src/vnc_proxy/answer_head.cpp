/*
 * Builds HTTP/1.1 answer heads as text, both for relayed answers and for the relay's own short
 * replies. A relayed head takes `start`, then `line` for each header line of the target, then one
 * of the `finish_` methods, which adds the framing line if there is one and the blank line that
 * ends the head. What `line` notices on the way, an announced length or a wish to close, is kept
 * for the caller to query.
 */
#include "vnc_proxy/answer_head.hpp"

#include <charconv>

#include <fmt/format.h>
#include <boost/beast/http/status.hpp>

#include "common/text.hpp"

namespace tarnwick::vnc_proxy {

namespace {

using common::iequals_ascii;

void append_status_line(std::string& out, unsigned status) {
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} {}\r\n", status,
                   std::string_view(reason.data(), reason.size()));
}

void append_line(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(": ");
    out.append(value);
    out.append("\r\n");
}

// Whether a `connection` value holds the token "close".
bool names_close(std::string_view value) {
    // For "keep-alive, Close" the first round compares "keep-alive", the second the trimmed
    // "Close", which matches. Whole tokens are compared, so "closed" does not.
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (iequals_ascii(common::trim(value.substr(0, comma), " \t"), "close")) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// The trimmed value must be digits throughout: " 42 " gives 42, while "42, 42" and an empty value
// give nullopt.
std::optional<std::uint64_t> length_value(std::string_view value) {
    value = common::trim(value, " \t");
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    return length;
}

}  // namespace

// These lines belong to the browser's connection with the relay, not to the request itself.
bool dropped_towards_target(std::string_view name) {
    return iequals_ascii(name, "host") || iequals_ascii(name, "connection") ||
           iequals_ascii(name, "keep-alive") || iequals_ascii(name, "transfer-encoding");
}

// The target's transfer coding does not apply to the body as the relay frames it; the other two
// would make the browser restrict how the page is embedded or what it loads.
bool dropped_towards_browser(std::string_view name) {
    return iequals_ascii(name, "transfer-encoding") || iequals_ascii(name, "x-frame-options") ||
           iequals_ascii(name, "content-security-policy");
}

void AnswerHead::start(unsigned status, bool head_request) {
    m_text.clear();
    m_status = status;
    m_has_body = !(head_request || status / 100 == 1 || status == 204 || status == 304);
    m_closes = false;
    m_announced.reset();
    append_status_line(m_text, status);
}

void AnswerHead::line(std::string_view name, std::string_view value) {
    if (dropped_towards_browser(name)) return;
    if (iequals_ascii(name, "connection") && names_close(value)) m_closes = true;
    if (iequals_ascii(name, "content-length")) {
        // The first readable length wins; an unreadable one leaves the place open for a later
        // line.
        if (!m_announced) m_announced = length_value(value);
        // A body the relay frames gets the relay's own length line.
        if (m_has_body) return;
    }
    append_line(m_text, name, value);
}

// Each line already ends in CRLF, so one more makes the blank line that closes the head.
void AnswerHead::finish_bodiless() {
    m_text.append("\r\n");
}

void AnswerHead::finish_with_length(std::uint64_t length) {
    fmt::format_to(std::back_inserter(m_text), "Content-Length: {}\r\n\r\n", length);
}

void AnswerHead::finish_chunked() {
    m_text.append("Transfer-Encoding: chunked\r\n\r\n");
}

std::string bare_answer(unsigned status, bool keep_alive) {
    std::string out;
    append_status_line(out, status);
    if (!keep_alive) out.append("Connection: close\r\n");
    // The explicit zero tells the browser the answer is over, so it need not wait for the
    // connection to close.
    out.append("Content-Length: 0\r\n\r\n");
    return out;
}

std::string text_answer(unsigned status, std::string_view body, bool keep_alive) {
    std::string out;
    append_status_line(out, status);
    if (!keep_alive) out.append("Connection: close\r\n");
    out.append("Content-Type: text/plain; charset=utf-8\r\n");
    // Counts bytes, not characters, as HTTP requires for UTF-8 text.
    fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n\r\n", body.size());
    out.append(body);
    return out;
}

}  // namespace tarnwick::vnc_proxy
