/*
 * Runs the two shipped installs in a fixed order, skills before plugins, and a failure of the
 * first does not stop the second. The plugin install gets its home and resource folders from the
 * skills module.
 */
#include "plugins/plugins_startup.hpp"

#include <fmt/format.h>

#include "base/serial_worker.hpp"
#include "common/console.hpp"
#include "plugins/shipped_plugins.hpp"
#include "skills/skill_files.hpp"
#include "skills/skills_startup.hpp"

namespace tarnwick::plugins {

common::status init_plugins(base::AppHandle& app) {
    return init_plugins(skills::user_home(), skills::resource_folder(app));
}

void install_shipped_skills_and_plugins(base::AppHandle& app) {
    // Capturing app by reference holds because both branches below finish this work before the
    // function returns.
    const auto both = [&app] {
        if (auto installed = skills::init_skills(app); !installed) {
            common::print_err(fmt::format("[tarnwick] 初始化内置技能失败: {}", installed.error()));
        }
        if (auto installed = init_plugins(app); !installed) {
            common::print_err(fmt::format("[tarnwick] 初始化内置插件失败: {}", installed.error()));
        }
    };
    if (base::SerialWorker* worker = app.state<base::SerialWorker>()) {
        worker->run_and_wait(both);
    } else {
        both();
    }
}

}  // namespace tarnwick::plugins
