#pragma once
/// The reserved path of the app's own scheme through which our pages read and send the bodies of
/// facility requests as native streams: "/__tarnwick_ipc__/<facility>/<id>/<token>". No asset
/// lives under it. The token is random per request and never the launch secret.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

/// The origin of our own pages.
inline constexpr std::string_view app_origin = "tarnwick://app";
inline constexpr std::string_view body_path_prefix = "/__tarnwick_ipc__/";

/// A body as its path names it.
struct BodyAddress {
    std::string facility;
    std::uint64_t id = 0;
    std::string token;
};

/// "tarnwick://app/__tarnwick_ipc__/<facility>/<id>/<token>".
std::string body_url(std::string_view facility, std::uint64_t id, std::string_view token);

/// Reads a request path under the reserved prefix; nothing for any other path, or one that is not
/// exactly a facility name, a decimal id and a token of hex digits.
std::optional<BodyAddress> parse_body_path(std::string_view path);

/// A fresh random token (32 hex digits).
std::string make_body_token();

}  // namespace framework
