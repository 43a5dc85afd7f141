/*
 * Trims every trailing slash off the cloud URL, so callers append paths starting with one.
 */
#include "config/build_settings.hpp"

namespace tarnwick::config {

std::string_view token_salt() {
    return TARNWICK_TOKEN_SALT;
}

std::string_view cloud_base_url() {
    // The view refers to text fixed at build time, so shortening it copies nothing and the result
    // stays valid. A value ending in "/api//" comes out ending in "/api".
    std::string_view url = TARNWICK_CLOUD_BASE_URL;
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return url;
}

}  // namespace tarnwick::config
