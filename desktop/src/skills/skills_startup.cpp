#include "skills/skills_startup.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/serial_worker.hpp"
#include "common/console.hpp"
#include "plugins/shipped_plugins.hpp"
#include "skills/shipped_skills.hpp"

namespace tarnwick {

namespace {

std::optional<std::filesystem::path> resource_folder(const base::AppHandle& app) {
    if (app.resource_dir().empty()) return std::nullopt;
    return app.resource_dir();
}

}  // namespace

common::status skills::init_skills(base::AppHandle& app) { return init_skills(user_home(), resource_folder(app)); }

common::status plugins::init_plugins(base::AppHandle& app) {
    return init_plugins(skills::user_home(), resource_folder(app));
}

void skills::install_shipped_skills_and_plugins(base::AppHandle& app) {
    const auto both = [&app] {
        if (auto installed = init_skills(app); !installed) {
            common::print_err(fmt::format("[tarnwick] 初始化内置技能失败: {}", installed.error()));
        }
        if (auto installed = plugins::init_plugins(app); !installed) {
            common::print_err(fmt::format("[tarnwick] 初始化内置插件失败: {}", installed.error()));
        }
    };
    if (base::SerialWorker* worker = app.state<base::SerialWorker>()) {
        worker->run_and_wait(both);
    } else {
        both();
    }
}

}  // namespace tarnwick
