#pragma once
/// Copies of configuration files with their secrets removed, for the diagnostics archive.

#include <string>
#include <string_view>

namespace tarnwick::diagnostics {

/// Whether a key names a secret (api key, token, password, cookie ...), ignoring case, "-" and "_".
bool is_secret_key(std::string_view key);

/// config.json with token, refreshToken and systemFingerprint set to null, keys and layout kept;
/// "{}" when the text is not a JSON object.
std::string redact_app_config(std::string_view text);

/// engine.json with every text under a secret-named key replaced by "[redacted]" (sorted keys,
/// 2-space indent); "{}" when the text is not JSON.
std::string redact_engine_config(std::string_view text);

}  // namespace tarnwick::diagnostics
