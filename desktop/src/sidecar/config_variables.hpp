#pragma once
/// Resolves the path placeholders of the engine configuration file and replaces the file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace tarnwick::sidecar {

/// The folders the placeholders derive from, apart from the resource folder.
struct PlaceholderContext {
    /// Folder of the shell's own executable.
    std::optional<std::filesystem::path> exe_dir;
    /// The shell's working folder.
    std::optional<std::filesystem::path> cwd;
    /// Whether the development-tree candidates are looked at.
    bool development_build = false;

    /// The running shell's folders.
    static PlaceholderContext current(bool development_build);
};

/// The Node.js runtime candidates, in lookup order.
std::vector<std::filesystem::path> bundled_node_candidates(const std::filesystem::path& resource_dir,
                                                           const PlaceholderContext& context);

/// The first candidate whose metadata can be read, printing a "checking" line for each one tried.
std::optional<std::filesystem::path> find_bundled_node(const std::vector<std::filesystem::path>& candidates);

/// ~/.config/tarnwick/browser-use/playwright/<browser>, created.
common::result<std::filesystem::path> playwright_user_data_dir(const std::string& browser);

/// Whether `browser` may be used as a folder name ([A-Za-z0-9._-]+, not "." or "..").
bool is_safe_browser_name(const std::string& browser);

/// `text` escaped as the inside of a JSON string literal.
std::string json_string_inner(const std::string& text);

/// Replaces the placeholders in `config_path`, adds a user-data folder to a local Playwright
/// command, and rewrites the file only when something changed. Every problem is only logged.
void resolve_config_variables(const std::filesystem::path& config_path,
                              const std::filesystem::path& resource_dir, const PlaceholderContext& context);

}  // namespace tarnwick::sidecar
