#pragma once
/// The persisted application configuration: the record, its strict decoder and its file form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json_strict_value.hpp"
#include "common/result.hpp"

namespace tarnwick::config {

/// The record in declaration order; a default-constructed one holds the absent-on-read values.
struct AppConfig {
    std::string version;
    bool first_launch = true;
    std::optional<std::uint64_t> updated_at;
    std::optional<std::string> device_id;
    std::optional<std::string> system_fingerprint;
    std::optional<std::string> workspace;
    std::optional<std::string> token;
    std::vector<std::string> recent_folders;
    std::optional<std::string> remote_config_url;
    std::optional<std::uint8_t> id_version;
    std::optional<std::string> mac_address;
    std::optional<std::string> system_platform;
    std::optional<std::string> system_os_version;
    std::optional<std::string> system_arch;
    std::optional<std::string> refresh_token;
    std::optional<std::string> phone_mask;
    std::optional<std::string> tw_id;
    std::optional<std::string> ai_provider;
    std::optional<std::string> service_version;
    bool enter_break = false;
    bool back_open = true;
    bool remote_welcome_shown = false;

    bool operator==(const AppConfig&) const = default;
};

/// The record a fresh installation starts from, created at `now_ms`.
AppConfig make_default_config(std::uint64_t now_ms);

/// The current time in milliseconds since the Unix epoch.
std::uint64_t now_millis();

/// Decodes an object (or the 11-to-22-value array form); errors name keys and kinds, never values.
common::result<AppConfig> decode_app_config(const common::json_strict::Value& value);
/// Decodes the file's bytes: the same rules, plus positions and "only whitespace after the value".
common::result<AppConfig> decode_app_config_text(std::string_view text);
/// Decodes an argument that arrived as parsed JSON.
common::result<AppConfig> decode_app_config_json(const nlohmann::json& value);

/// The file form: 22 keys in declaration order, 2-space indent, no final newline.
common::result<std::string> serialize_app_config(const AppConfig& config);

/// The record as a generic JSON object (keys in ascending byte order).
nlohmann::json app_config_to_json(const AppConfig& config);

}  // namespace tarnwick::config
