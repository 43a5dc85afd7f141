/*
 * Checks and rewrites the pieces of text a WebSocket and HTTP relay handles: origins, Host values,
 * request targets and header lines. The functions keep no state and can be called in any order.
 * The checks answer false or nothing for input that does not fit, while the functions that build
 * text return a plain default such as "/" or an empty list.
 */
#include "vnc_proxy/relay_rules.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "common/text.hpp"

namespace tarnwick::vnc_proxy {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A registered name: letters, digits, '-' and '.', with neither dot at either end.
bool is_host_name(std::string_view host) {
    // 253 characters is the longest a DNS name can be in text form.
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
    for (char c : host) {
        if (!is_alnum(c) && c != '-' && c != '.') return false;
    }
    return true;
}

bool is_ipv6_literal(std::string_view inner) {
    // No IPv6 address takes more than 45 characters, even with an embedded IPv4 part. The copy
    // supplies the terminating zero that inet_pton() needs and a string_view does not promise.
    if (inner.empty() || inner.size() > 45) return false;
    std::string text(inner);
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool is_port(std::string_view text) {
    // At most five digits, so the number always fits and from_chars() cannot overflow. "65535"
    // passes; "0" and "65536" fail the range test.
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), is_digit)) return false;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value >= 1 && value <= 65535;
}

// Splits at each comma and keeps empty pieces: "a, ,b" gives "a", "" and "b", and an empty line
// gives one empty piece. The pieces are views into `line` and must not outlive it.
std::vector<std::string_view> comma_pieces(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto comma = line.find(',', start);
        const auto piece =
            line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        pieces.push_back(common::trim(piece, " \t"));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues behind the inserted text, so a replacement that contains `from` is not
        // replaced again. `from` must not be empty, as it would match forever.
        at += to.size();
    }
}

}  // namespace

bool is_http_origin(std::string_view origin) {
    std::string_view rest;
    if (origin.substr(0, 7) == "http://") {
        rest = origin.substr(7);
    } else if (origin.substr(0, 8) == "https://") {
        rest = origin.substr(8);
    } else {
        return false;
    }
    std::string_view host;
    std::string_view port;
    bool has_port = false;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return false;
        // In "[::1]:8080" the bracket closes at 4, so "::1" is checked as the address and ":8080"
        // is left for the port.
        if (!is_ipv6_literal(rest.substr(1, close - 1))) return false;
        host = rest.substr(0, close + 1);
        auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            has_port = true;
            port = after.substr(1);
        }
    } else {
        auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            has_port = true;
            port = rest.substr(colon + 1);
        }
        // A dotted IPv4 address is also a valid name by these rules.
        if (!is_host_name(host)) return false;
    }
    return !has_port || is_port(port);
}

bool is_visible_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

bool is_chunked_or_unframed(const std::vector<std::string_view>& transfer_encoding_lines) {
    if (transfer_encoding_lines.empty()) return true;
    return transfer_encoding_lines.size() == 1 &&
           common::iequals_ascii(common::trim(transfer_encoding_lines.front(), " \t"), "chunked");
}

std::optional<std::size_t> missing_reason_blank(std::string_view head_start) {
    // "HTTP/" DIGIT "." DIGIT SP 3DIGIT, then at once the line end.
    constexpr std::size_t code_end = 12;
    // Needs 14 bytes, the 12 up to the end of the code and the CR LF. "HTTP/1.1 200\r\n" gives 12;
    // with a blank after the code, offset 12 is no line end and the result is empty.
    if (head_start.size() < code_end + 2 || head_start.substr(0, 5) != "HTTP/" || !is_digit(head_start[5]) ||
        head_start[6] != '.' || !is_digit(head_start[7]) || head_start[8] != ' ' ||
        !is_digit(head_start[9]) || !is_digit(head_start[10]) || !is_digit(head_start[11]))
        return std::nullopt;
    if (head_start.substr(code_end, 2) != "\r\n") return std::nullopt;
    return code_end;
}

bool is_websocket_upgrade(std::optional<std::string_view> first_upgrade_line) {
    if (!first_upgrade_line) return false;
    if (!is_visible_text(*first_upgrade_line)) return false;
    // The whole value has to match, so a list such as "websocket, h2c" is no upgrade here.
    return common::iequals_ascii(*first_upgrade_line, "websocket");
}

bool is_relay_host(std::string_view host, std::uint16_t port) {
    auto colon = host.rfind(':');
    if (colon == std::string_view::npos) return false;
    auto name = host.substr(0, colon);
    auto port_text = host.substr(colon + 1);
    if (!common::iequals_ascii(name, "127.0.0.1") && !common::iequals_ascii(name, "localhost")) return false;
    if (port_text.empty() || !std::all_of(port_text.begin(), port_text.end(), is_digit) ||
        port_text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // Compared at full width, not cut to 16 bits: "65616" does not pass for port 80, although it
    // is 65536 + 80.
    return value == port;
}

std::string path_and_query(std::string_view target) {
    if (!target.empty() && target.front() == '/') return std::string(target);
    auto scheme_end = target.find("://");
    if (scheme_end != std::string_view::npos) {
        // Absolute form: everything from the first '/' (or '?') after the authority.
        auto authority = target.substr(scheme_end + 3);
        auto end = authority.find_first_of("/?#");
        if (end == std::string_view::npos) return "/";
        auto rest = authority.substr(end);
        auto fragment = rest.find('#');
        if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
        if (rest.empty()) return "/";
        if (rest.front() == '?') return "/" + std::string(rest);
        return std::string(rest);
    }
    // Authority form, the asterisk or an empty target.
    return "/";
}

std::string websocket_target(std::string_view origin, std::string_view path_and_query) {
    std::string url(origin);
    replace_all(url, "https://", "wss://");
    replace_all(url, "http://", "ws://");
    url += path_and_query;
    return url;
}

std::vector<std::string> protocol_list(const std::vector<std::string_view>& lines) {
    std::vector<std::string> protocols;
    for (auto line : lines) {
        // One byte outside visible text drops the whole line, not just the entry it stands in.
        if (!is_visible_text(line)) continue;
        for (auto piece : comma_pieces(line)) protocols.emplace_back(piece);
    }
    return protocols;
}

std::optional<std::string> selected_subprotocol(const std::vector<std::string_view>& lines,
                                                const std::vector<std::string>& protocols) {
    if (protocols.empty() || lines.empty() || !is_visible_text(lines.front())) return std::nullopt;
    auto first = comma_pieces(lines.front());
    // The order of `protocols` decides, not that of the line: with "a" and "b" in `protocols` and
    // the line "b, a", the result is "a". Letter case has to match.
    for (const auto& entry : protocols) {
        if (std::find(first.begin(), first.end(), entry) != first.end()) return entry;
    }
    return std::nullopt;
}

}  // namespace tarnwick::vnc_proxy
