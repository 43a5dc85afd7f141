#include "lib/startup_services.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "framework/facility.hpp"
#include "lib/app_paths.hpp"
#include "panic_report/panic_report.hpp"
#include "platform/known_folders.hpp"

namespace tarnwick::lib::startup_services {

common::result<ConfigManager> create_config_manager() {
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

void register_page_facilities(framework::FacilityRegistry&) {}

std::shared_ptr<VncProxyState> make_vnc_proxy_state(AsyncRuntime&) { return std::make_shared<VncProxyState>(); }

common::result<bool> init_run_state(const std::filesystem::path&, std::string_view) { return false; }

std::optional<std::int64_t> read_run_state_started_at(const std::filesystem::path&) { return std::nullopt; }

common::status mark_clean_exit(const std::filesystem::path&) { return {}; }

std::uint16_t find_free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        fatal("Failed to bind to find free port");
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ::close(fd);
        fatal("Failed to get local address");
    }
    ::close(fd);
    return ntohs(bound.sin_port);
}

common::status init_skills(AppHandle&) { return {}; }

common::status init_plugins(AppHandle&) { return {}; }

}  // namespace tarnwick::lib::startup_services
