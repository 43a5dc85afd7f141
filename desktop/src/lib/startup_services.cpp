/*
 * Supplies pieces that start-up needs: a configuration manager rooted in the user's folders, the
 * page facilities, the VNC proxy state tied to the runtime's io context, and a loopback port.
 * Failures split two ways: a missing roaming folder comes back as an error for the caller to
 * handle, while failing to get a port ends the process through fatal. Installing skills and
 * plugins is passed on to their own modules, whose status is returned unchanged.
 */
#include "lib/startup_services.hpp"

#include <fmt/format.h>

#include "framework/facilities/clipboard_facility.hpp"
#include "framework/facilities/dialog_facility.hpp"
#include "framework/facilities/fs_facility.hpp"
#include "framework/facilities/http_facility.hpp"
#include "framework/facilities/notification_facility.hpp"
#include "framework/facilities/opener_facility.hpp"
#include "framework/facilities/shell_facility.hpp"
#include "framework/facility.hpp"
#include "lib/async_runtime.hpp"
#include "lib/app_paths.hpp"
#include "panic_report/panic_report.hpp"
#include "platform/known_folders.hpp"
#include "sidecar/loopback_port.hpp"
#include "skills/skills_startup.hpp"
#include "vnc_proxy/vnc_proxy_state.hpp"

namespace tarnwick::lib::startup_services {

common::result<ConfigManager> create_config_manager() {
    // The roaming folder is required, the workspace is not: with neither a documents nor a home
    // folder the manager receives an empty workspace path. If only the home folder /home/user is
    // known, the workspace is product_name inside /home/user/Documents.
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) return common::fail("无法获取配置目录");
    std::filesystem::path workspace;
    if (auto documents = platform::documents_dir()) {
        workspace = *documents / std::string(product_name);
    } else if (auto home = platform::home_dir()) {
        workspace = *home / "Documents" / std::string(product_name);
    }
    return ConfigManager(*roaming / std::string(app_identifier), workspace);
}

void load_config(ConfigManager&) {}

void register_page_facilities(framework::FacilityRegistry& registry, const std::filesystem::path& program_folder) {
    registry.add(framework::make_http_facility());
    registry.add(framework::make_opener_facility());
    registry.add(framework::make_fs_facility());
    registry.add(framework::make_dialog_facility());
    registry.add(framework::make_shell_facility(program_folder));
    registry.add(framework::make_clipboard_facility());
    registry.add(framework::make_notification_facility(std::string(product_name)));
}

std::shared_ptr<vnc_proxy::VncProxyState> make_vnc_proxy_state(AsyncRuntime& runtime) {
    return std::make_shared<vnc_proxy::VncProxyState>(runtime.io());
}

common::result<bool> init_run_state(const std::filesystem::path&, std::string_view) { return false; }

std::optional<std::int64_t> read_run_state_started_at(const std::filesystem::path&) { return std::nullopt; }

common::status mark_clean_exit(const std::filesystem::path&) { return {}; }

std::uint16_t find_free_port() {
    auto port = sidecar::choose_loopback_port();
    // fatal does not return, so the dereference below is reached only with a port in hand. Any
    // failure other than bind is reported as the address lookup.
    if (!port) {
        fatal(port.error() == sidecar::LoopbackPortFailure::bind ? "Failed to bind to find free port"
                                                                 : "Failed to get local address");
    }
    return *port;
}

common::status init_skills(AppHandle& app) { return skills::init_skills(app); }

common::status init_plugins(AppHandle& app) { return plugins::init_plugins(app); }

}  // namespace tarnwick::lib::startup_services
