#pragma once
/// Scope matchers of the page facilities, one per argument kind, and the argument names for refusals.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/ipc.hpp"

namespace framework {

/// HTTP: `fetch` passes when its normalised `url` matches the entry; the other commands name a
/// request that was admitted when it was created.
bool http_scope_matches(std::string_view command, const nlohmann::json& entry, const Body& body);
/// The `url` of a call without userinfo, query and fragment.
std::string http_scope_argument(std::string_view command, const Body& body);

/// URLs for the default handler: the entry's "url" pattern against the URL text, scheme lower-cased.
bool opener_scope_matches(std::string_view command, const nlohmann::json& entry, const Body& body);
/// The URL (or path) of an opener call, fit for an error text.
std::string opener_scope_argument(std::string_view command, const Body& body);

/// Paths: "**" is any depth, "*" is any text within one segment. Relative paths never match.
bool path_scope_matches(std::string_view command, const nlohmann::json& entry, const Body& body);
/// Glob match of an absolute path against a path pattern.
bool path_pattern_match(std::string_view pattern, std::string_view path);
std::string path_scope_argument(std::string_view command, const Body& body);

/// Programs: `spawn` passes for the entry's `name` and `sidecar` and, with "args": false, no arguments;
/// `open` takes the opener's URL entries.
bool shell_scope_matches(std::string_view command, const nlohmann::json& entry, const Body& body);
std::string shell_scope_argument(std::string_view command, const Body& body);

/// The URL text with its scheme lower-cased (what the opener's patterns are matched against).
std::string url_with_lower_scheme(std::string_view url);

}  // namespace framework
