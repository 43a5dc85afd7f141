#pragma once
/// The configuration manager: the three paths the back end works with, fixed at start-up.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace tarnwick::config {

/// Managed state: the configuration folder, `config.json` in it and the default workspace folder.
class ConfigManager {
  public:
    /// Holds the paths only; creates no folder.
    ConfigManager(std::filesystem::path config_dir, std::filesystem::path config_path,
                  std::filesystem::path default_workspace_dir)
        : m_config_dir(std::move(config_dir)),
          m_config_path(std::move(config_path)),
          m_default_workspace_dir(std::move(default_workspace_dir)) {}

    const std::filesystem::path& config_dir() const { return m_config_dir; }
    const std::filesystem::path& config_path() const { return m_config_path; }
    const std::filesystem::path& default_workspace_dir() const { return m_default_workspace_dir; }

  private:
    std::filesystem::path m_config_dir;
    std::filesystem::path m_config_path;
    std::filesystem::path m_default_workspace_dir;
};

/// Where the known folders come from (the platform's resolvers unless a test replaces one).
struct KnownFolderSource {
    std::function<common::result<std::filesystem::path>()> roaming;
    std::function<common::result<std::filesystem::path>()> documents;
    std::function<common::result<std::filesystem::path>()> profile;
    /// Runs the earlier-edition clean-up with the configuration folder.
    std::function<void(const std::filesystem::path& config_dir)> cleanup;
};

/// The platform's known folders and the real clean-up.
KnownFolderSource system_folder_source();

/// Builds the manager: removes stale temporaries of interrupted saves, migrates an earlier
/// edition's configuration, marks the earlier folders, runs the earlier-edition clean-up and
/// resolves the workspace. Start-up panics on an error.
common::result<ConfigManager> create_config_manager();
common::result<ConfigManager> create_config_manager(const KnownFolderSource& folders);

/// Creates the default workspace folder with its parents and answers it as text.
common::result<std::string> ensure_workspace_dir(const ConfigManager& manager);

}  // namespace tarnwick::config
