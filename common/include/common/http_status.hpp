#pragma once
/// Standard reason phrases of HTTP status codes.

#include <string>
#include <string_view>

namespace common {

/// The canonical reason phrase, or an empty view for a code without one.
std::string_view http_reason_phrase(long status);

/// "{code} {phrase}", with "<unknown status code>" in place of a missing phrase.
std::string http_status_text(long status);

}  // namespace common
