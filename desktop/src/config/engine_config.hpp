#pragma once
/// The engine's configuration file: built-in default, remote overlay, debug override.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "config/config_manager.hpp"

namespace tarnwick::config {

/// The built-in default, parsed afresh (object keys in ascending byte order).
common::result<nlohmann::json> parse_default_engine_config();

/// Deep merge: objects merge key by key, anything else in the overlay replaces the base.
nlohmann::json merge_json(const nlohmann::json& base, const nlohmann::json& overlay);

/// `engine.debug.json` of the folder when it exists and parses; problems are printed and count as absent.
std::optional<nlohmann::json> read_debug_config(const std::filesystem::path& config_dir);

/// Replaces `engine.json` (atomically) with the value and removes the former `opencode.json`.
common::result<std::filesystem::path> write_engine_config(const std::filesystem::path& config_dir,
                                                          const nlohmann::json& value);

/// Writes the debug file's content as `engine.json`.
common::result<std::filesystem::path> apply_debug_engine_config(const std::filesystem::path& config_dir);

/// Limits and trust of the remote fetch.
struct RemoteFetchOptions {
    long head_timeout_ms = 10000;  ///< connecting and receiving the answer's head
    long body_timeout_ms = 10000;  ///< receiving the body after the head
    std::string ca_file;           ///< extra trust anchors (empty: the system store)
};

/// Writes the debug file, or the default merged with the remote configuration, or the default.
common::result<std::filesystem::path> merge_remote_engine_config(const ConfigManager& manager,
                                                                 const std::string& token,
                                                                 const std::string& device_id,
                                                                 const RemoteFetchOptions& options = {});

/// Resolves the placeholders of the written engine file (engine file, resource folder).
using ConfigVariableResolver =
    std::function<void(const std::filesystem::path& engine_json, const std::filesystem::path& resource_dir)>;

}  // namespace tarnwick::config
