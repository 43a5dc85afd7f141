#pragma once
/// URLs as the page facilities' scopes see them: parsed once, normalised, matched by component.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace framework {

/// A URL parsed and normalised: lower-case scheme and host, explicit port, dot segments removed.
struct NormalizedUrl {
    std::string scheme;
    std::string host;
    long port = 0;
    std::string path;
    /// The whole URL after normalisation: this exact text is what a request is sent to.
    std::string text;
};

/// Parses an absolute http or https URL. Other schemes and malformed URLs fail.
common::result<NormalizedUrl> normalize_http_url(std::string_view url);

/// Resolves `location` (absolute or relative) against `base`, as a redirect target.
common::result<NormalizedUrl> resolve_redirect(const NormalizedUrl& base, std::string_view location);

/// Whether the allow-list entry {scheme, host, port, path} admits `url`. Host and path may use "*";
/// port is "*" (any), "default" (the scheme's own) or a number.
bool url_entry_matches(const nlohmann::json& entry, const NormalizedUrl& url);

/// A URL fit for an error text: without userinfo, query and fragment, which can carry credentials.
std::string url_for_display(std::string_view url);

}  // namespace framework
