#pragma once
/// The relay's text rules: which origins it may serve, which requests are upgrades, how the
/// WebSocket target and the offered subprotocols are derived from a request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::vnc_proxy {

/// Exactly "http" or "https", "://", a host (name, IPv4 or bracketed IPv6) and an optional port
/// 1 to 65535, with nothing else: no user information, path, query, fragment or trailing slash.
bool is_http_origin(std::string_view origin);

/// A header line of visible text: bytes 0x20 to 0x7E and tab only.
bool is_visible_text(std::string_view value);

/// Whether a request's `transfer-encoding` lines leave its body readable as the relay reads it:
/// no line at all, or one line naming the single coding "chunked" (any letter case, blanks and
/// tabs around). Anything else ("xchunked", "chunked, identity", a second line) frames the body
/// in a way the relay does not decode, so the request is refused before any of it is forwarded.
bool is_chunked_or_unframed(const std::vector<std::string_view>& transfer_encoding_lines);

/// Where an answer's status line lacks the blank before an empty reason ("HTTP/1.1 200" and its
/// line end, which HTTP peers send and browsers take): the offset of the line end, at which a
/// blank makes it a status line with an empty reason. Nothing when the line has its blank, is
/// not whole yet, or is no status line.
std::optional<std::size_t> missing_reason_blank(std::string_view head_start);

/// The upgrade test on the first `upgrade` line (none when the request has no such line).
bool is_websocket_upgrade(std::optional<std::string_view> first_upgrade_line);

/// Whether a `Host` value names the relay itself: "127.0.0.1" or "localhost" with its port.
bool is_relay_host(std::string_view host, std::uint16_t port);

/// The path and query to append to the origin for a request target as received.
std::string path_and_query(std::string_view request_target);

/// The origin with every "https://" turned into "wss://", then every "http://" into "ws://",
/// followed by the path and query.
std::string websocket_target(std::string_view origin, std::string_view path_and_query);

/// Every entry of every valid `sec-websocket-protocol` line, in order, empty entries kept.
std::vector<std::string> protocol_list(const std::vector<std::string_view>& lines);

/// The first entry of `protocols` that is among the pieces of the first line, when that line is valid.
std::optional<std::string> selected_subprotocol(const std::vector<std::string_view>& lines,
                                                const std::vector<std::string>& protocols);

}  // namespace tarnwick::vnc_proxy
