#pragma once
/// The start-up's calls into areas that live in their own modules. Where an area is not built
/// yet, its function here does the least the start-up needs.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/app_handle.hpp"
#include "common/result.hpp"
#include "config/config_manager.hpp"

namespace framework {
class FacilityRegistry;
}

namespace tarnwick::base {
class AsyncRuntime;
}

namespace tarnwick::vnc_proxy {
class VncProxyState;
}

namespace tarnwick::shell::startup_services {

/// The configuration manager of the configuration module.
using ConfigManager = config::ConfigManager;

/// Start-up step 2: the configuration manager with its folders.
common::result<ConfigManager> create_config_manager();
/// Start-up step 4: loads the configuration and prints its outcome.
void load_config(ConfigManager& manager);
/// Start-up step 9, sixth state: no relay running.
std::shared_ptr<vnc_proxy::VncProxyState> make_vnc_proxy_state(base::AsyncRuntime& runtime);

/// Setup step 2: prepares the run-state record; answers whether the previous run ended abnormally.
common::result<bool> init_run_state(const std::filesystem::path& dir, std::string_view version);
/// Setup step 2: the recorded start of this run (ms since the epoch), when readable.
std::optional<std::int64_t> read_run_state_started_at(const std::filesystem::path& dir);
/// Exit step 1: marks the run-state record clean.
common::status mark_clean_exit(const std::filesystem::path& dir);

/// Setup step 3: a free port on 127.0.0.1 (a failure is fatal).
std::uint16_t find_free_port();

/// Setup steps 6 and 7: the shipped skills and plugins.
common::status init_skills(base::AppHandle& app);
common::status init_plugins(base::AppHandle& app);

}  // namespace tarnwick::shell::startup_services
