#pragma once
/// Values fixed when the program is built.

#include <string_view>

namespace tarnwick::config {

/// Salt of the stored-token key (build setting TARNWICK_TOKEN_SALT).
std::string_view token_salt();
/// Base URL of the cloud services, without a trailing slash (build setting TARNWICK_CLOUD_BASE_URL).
std::string_view cloud_base_url();

}  // namespace tarnwick::config
