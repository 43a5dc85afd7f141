#pragma once
/// What may become a method or a header line of a request this system sends: HTTP's own field
/// syntax (a method and a field name are tokens, a field value holds no control byte but tab)
/// and the names and methods a web page may not set, as a browser's fetch refuses them. Every
/// place where page or engine text becomes request bytes checks it here.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

/// One or more token characters: letters, digits and !#$%&'*+-.^_`|~ (a method, a field name).
bool is_http_token(std::string_view text);

/// A field value: no byte below 0x20 but tab, and no 0x7F. CR, LF and NUL above all, which would
/// end the line or the head; bytes 0x80 to 0xFF pass as the opaque bytes HTTP allows.
bool is_http_field_value(std::string_view value);

/// The value without leading and trailing tab, space, CR and LF, as a browser's Headers keep it.
std::string_view trim_http_whitespace(std::string_view value);

/// CONNECT, TRACE and TRACK, in any letter case: a page can never send them.
bool is_forbidden_method(std::string_view method);

/// The six methods a browser writes in upper case (DELETE, GET, HEAD, OPTIONS, POST, PUT) in upper
/// case; every other token as given, since methods are case-sensitive.
std::string normalized_method(std::string_view method);

/// A header a page may not set: the browser's fixed list (Host, Content-Length, Transfer-Encoding,
/// Connection, Cookie, Origin, ...), every `proxy-` and `sec-` name, and the method-override
/// names when their value names a forbidden method. The request's framing and its routing are
/// the sender's, never the page's.
bool is_forbidden_request_header(std::string_view name, std::string_view value);

/// Why a method and header lines cannot go on the wire as they are, or nothing when they can.
std::optional<std::string> request_head_fault(
    std::string_view method, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace common
