/*
 * Judges the method and headers of a request by rules like those a browser applies to scripts, and
 * keeps no state between calls. request_head_fault refuses text that would break the form of the
 * head, such as a line break in a value. is_forbidden_method and is_forbidden_request_header
 * instead refuse well-formed names that are reserved. Neither side calls the other, so a caller
 * that needs both must ask both.
 */
#include "common/http_fields.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace common {

namespace {

bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return marks.find(c) != std::string_view::npos;
}

// The browser's list of request headers that the sender alone writes.
constexpr std::array<std::string_view, 21> forbidden_names = {
    "accept-charset",
    "accept-encoding",
    "access-control-request-headers",
    "access-control-request-method",
    "connection",
    "content-length",
    "cookie",
    "cookie2",
    "date",
    "dnt",
    "expect",
    "host",
    "keep-alive",
    "origin",
    "referer",
    "set-cookie",
    "te",
    "trailer",
    "transfer-encoding",
    "upgrade",
    "via",
};

// Servers may take these headers as a change of method, so they are refused by their value and not
// by name alone.
constexpr std::array<std::string_view, 3> method_override_names = {"x-http-method", "x-http-method-override",
                                                                   "x-method-override"};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

bool names_any(std::string_view name, const auto& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view entry) { return iequals_ascii(name, entry); });
}

}  // namespace

bool is_http_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

bool is_http_field_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, a byte from 0x80 up would be negative without the cast and count
        // as a control character.
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

std::string_view trim_http_whitespace(std::string_view value) {
    return trim(value, " \t\r\n");
}

bool is_forbidden_method(std::string_view method) {
    return iequals_ascii(method, "CONNECT") || iequals_ascii(method, "TRACE") ||
           iequals_ascii(method, "TRACK");
}

// Only the listed methods change case: "get" becomes "GET", while "patch" stays as it is.
std::string normalized_method(std::string_view method) {
    constexpr std::array<std::string_view, 6> standard = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
    for (auto entry : standard)
        if (iequals_ascii(method, entry)) return std::string(entry);
    return std::string(method);
}

bool is_forbidden_request_header(std::string_view name, std::string_view value) {
    if (names_any(name, forbidden_names)) return true;
    if (starts_with_ignoring_case(name, "proxy-") || starts_with_ignoring_case(name, "sec-")) return true;
    if (!names_any(name, method_override_names)) return false;
    // The value is a comma-separated list; one forbidden method among it is enough.
    std::size_t start = 0;
    // For "GET, trace" the first pass tests "GET" and the second "trace", which is forbidden. An
    // empty value or a trailing comma gives an empty item, which matches no method.
    while (start <= value.size()) {
        const auto comma = value.find(',', start);
        const auto end = comma == std::string_view::npos ? value.size() : comma;
        if (is_forbidden_method(trim(value.substr(start, end - start), " \t"))) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

std::optional<std::string> request_head_fault(
    std::string_view method, const std::vector<std::pair<std::string, std::string>>& headers) {
    if (!is_http_token(method)) return std::string("the method is not an HTTP token");
    for (const auto& [name, value] : headers) {
        if (!is_http_token(name)) return std::string("a header name is not an HTTP token");
        // The name has passed the token test by now, so the message can quote it without carrying
        // a control character along.
        if (!is_http_field_value(value))
            return "the value of header `" + name + "` holds a control character (CR, LF, NUL or another)";
    }
    return std::nullopt;
}

}  // namespace common
