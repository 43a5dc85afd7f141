#include "http/access_rules.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace pellkin::http {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name part of a Host value ("name", "name:port", "[v6]" or "[v6]:port"), or nothing when
// malformed; in the case it came in.
std::optional<std::string_view> host_name(std::string_view host) {
    if (host.empty()) return std::nullopt;
    std::string_view name;
    std::string_view rest;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = host.substr(0, close + 1);
        rest = host.substr(close + 1);
    } else {
        const auto colon = host.find(':');
        name = host.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    }
    if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1)))) return std::nullopt;
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

AccessRules::AccessRules(std::vector<std::string> allowed_origins)
    : m_allowed_origins(std::move(allowed_origins)) {}

void AccessRules::set_listen_address(std::string address) {
    const std::string name = common::ascii_lower(address);
    if (name.empty() || name == "0.0.0.0" || name == "::" || name == "[::]") {
        m_listen_host.clear();
    } else if (name.find(':') != std::string::npos && name.front() != '[') {
        m_listen_host = "[" + name + "]";
    } else {
        m_listen_host = name;
    }
}

bool AccessRules::is_information_path(std::string_view path) {
    static constexpr std::array<std::string_view, 5> paths{"/", "/health", "/api/permissions", "/vnc",
                                                           "/novnc"};
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

bool AccessRules::host_allowed(std::optional<std::string_view> host) const {
    if (!host) return false;
    const auto name = host_name(*host);
    if (!name) return false;
    for (std::string_view loopback : {"127.0.0.1", "localhost", "[::1]"})
        if (common::iequals_ascii(*name, loopback)) return true;
    return !m_listen_host.empty() && common::iequals_ascii(*name, m_listen_host);
}

bool AccessRules::origin_admitted(std::string_view origin, std::string_view path) const {
    if (origin.empty()) return false;
    // The wildcard is honoured only where nothing on the desktop can be read or changed.
    const bool wildcard_counts = is_information_path(path);
    for (const auto& entry : m_allowed_origins) {
        if (entry == origin) return true;
        if (wildcard_counts && entry == "*") return true;
    }
    return false;
}

void AccessRules::add_allow_headers(std::string_view origin, Response& response) const {
    // Credentials are allowed, so the origin is named rather than "*".
    response.set_header("Access-Control-Allow-Origin", std::string(origin));
    response.set_header("Access-Control-Allow-Credentials", "true");
    response.set_header("Vary", "Origin");
}

std::optional<Response> AccessRules::screen(const Request& request) const {
    // Two Host headers could name two services; the request is refused rather than judged by one.
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    for (const auto& [name, value] : request.headers) {
        if (common::iequals_ascii(name, "Host")) {
            if (host) return Response::detail(400, "More than one Host header");
            host = value;
        } else if (!origin && common::iequals_ascii(name, "Origin")) {
            origin = value;
        }
    }
    if (!host_allowed(host)) return Response::detail(403, "Host not allowed");

    if (!origin) return std::nullopt;
    const bool admitted = origin_admitted(*origin, request.path);

    const auto requested_method = request.header("Access-Control-Request-Method");
    if (request.method == "OPTIONS" && requested_method) {
        if (!admitted) return Response::detail(403, "Origin not allowed");
        Response answer;
        answer.status = 200;
        answer.content_type = "text/plain; charset=utf-8";
        add_allow_headers(*origin, answer);
        answer.set_header("Access-Control-Allow-Methods", std::string(*requested_method));
        if (const auto requested_headers = request.header("Access-Control-Request-Headers"))
            answer.set_header("Access-Control-Allow-Headers", std::string(*requested_headers));
        return answer;
    }
    if (!admitted && !is_information_path(request.path)) return Response::detail(403, "Origin not allowed");
    return std::nullopt;
}

void AccessRules::decorate(const Request& request, Response& response) const {
    const auto origin = request.header("Origin");
    if (origin && origin_admitted(*origin, request.path)) add_allow_headers(*origin, response);
}

}  // namespace pellkin::http
