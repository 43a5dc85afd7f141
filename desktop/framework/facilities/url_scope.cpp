/*
 * Parses URLs with libcurl into normalised parts plus one text, and matches those parts against
 * allow-list entries. First URLs and redirect targets both end in `read_parts`, so they get the
 * same scheme check and normalisation before `url_entry_matches` judges them. `url_for_display`
 * stands apart: it takes other schemes too, and falls back to cutting the text by hand when
 * parsing fails.
 */
#include "framework/facilities/url_scope.hpp"

#include <algorithm>
#include <memory>

#include <curl/curl.h>

#include "common/text.hpp"
#include "framework/permissions.hpp"

namespace framework {

namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Copies one part out of the handle and frees libcurl's own string. A part that libcurl reports as
// missing is an error here, not an empty text.
common::result<std::string> part(CURLU* handle, CURLUPart which, unsigned flags) {
    char* value = nullptr;
    const CURLUcode code = curl_url_get(handle, which, &value, flags);
    if (code != CURLUE_OK) return common::fail(curl_url_strerror(code));
    std::string text = value;
    curl_free(value);
    return text;
}

common::result<NormalizedUrl> read_parts(CURLU* handle) {
    auto scheme = part(handle, CURLUPART_SCHEME, 0);
    if (!scheme) return common::fail(scheme.error());
    NormalizedUrl url;
    url.scheme = common::ascii_lower(*scheme);
    if (url.scheme != "http" && url.scheme != "https")
        return common::fail("unsupported scheme " + url.scheme);
    auto host = part(handle, CURLUPART_HOST, 0);
    if (!host) return common::fail(host.error());
    url.host = common::ascii_lower(*host);
    // Write the host back lower-cased so the text we send is the text we matched.
    if (curl_url_set(handle, CURLUPART_HOST, url.host.c_str(), 0) != CURLUE_OK)
        return common::fail("invalid host");
    auto port = part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) return common::fail(port.error());
    url.port = std::stol(*port);
    auto path = part(handle, CURLUPART_PATH, 0);
    if (!path) return common::fail(path.error());
    url.path = *path;
    auto text = part(handle, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!text) return common::fail(text.error());
    url.text = *text;
    return url;
}

}  // namespace

common::result<NormalizedUrl> normalize_http_url(std::string_view url) {
    UrlHandle handle(curl_url());
    if (!handle) return common::fail("out of memory");
    const std::string input(url);
    // No default scheme: a URL without one is not absolute and is refused.
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), 0);
    if (code != CURLUE_OK) return common::fail(curl_url_strerror(code));
    return read_parts(handle.get());
}

common::result<NormalizedUrl> resolve_redirect(const NormalizedUrl& base, std::string_view location) {
    UrlHandle handle(curl_url());
    if (!handle) return common::fail("out of memory");
    if (curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), 0) != CURLUE_OK)
        return common::fail("invalid base URL");
    const std::string target(location);
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, target.c_str(), 0);
    if (code != CURLUE_OK) return common::fail(curl_url_strerror(code));
    // A redirect carries no fragment of its own to the server.
    curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return read_parts(handle.get());
}

bool url_entry_matches(const nlohmann::json& entry, const NormalizedUrl& url) {
    if (!entry.is_object()) return false;
    // A missing or non-string value reads as empty, which passes neither the scheme nor the port
    // test. A port must therefore be the string "8080", not a JSON number.
    const auto text_of = [&](const char* key) -> std::string {
        auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (common::ascii_lower(text_of("scheme")) != url.scheme) return false;
    if (!pattern_match(common::ascii_lower(text_of("host")), url.host)) return false;
    const std::string port = text_of("port");
    if (port == "default") {
        const long expected = url.scheme == "https" ? 443 : 80;
        if (url.port != expected) return false;
    } else if (port != "*") {
        // Compared as text, so "0443" does not admit port 443.
        if (port.empty() || port != std::to_string(url.port)) return false;
    }
    // The path is matched in its own case, unlike the host.
    return pattern_match(text_of("path"), url.path);
}

std::string url_for_display(std::string_view url) {
    UrlHandle handle(curl_url());
    const std::string input(url);
    if (handle &&
        curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
        curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(handle.get(), CURLUPART_QUERY, nullptr, 0);
        curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
        if (auto text = part(handle.get(), CURLUPART_URL, 0)) return *text;
    }
    // Not parseable: cut at the first query or fragment mark and drop any userinfo.
    std::string shown(url.substr(0, url.find_first_of("?#")));
    const auto authority = shown.find("://");
    const auto at = shown.rfind('@');
    if (authority != std::string::npos && at != std::string::npos && at > authority)
        shown.erase(authority + 3, at - authority - 2);
    return shown;
}

}  // namespace framework
