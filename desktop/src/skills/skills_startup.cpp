/*
 * Passes the home folder and the application's resource folder, nullopt if its path is empty, to
 * the two-argument `init_skills` and returns its status.
 */
#include "skills/skills_startup.hpp"

#include "skills/shipped_skills.hpp"

namespace tarnwick::skills {

std::optional<std::filesystem::path> resource_folder(const base::AppHandle& app) {
    if (app.resource_dir().empty()) return std::nullopt;
    return app.resource_dir();
}

common::status init_skills(base::AppHandle& app) {
    return init_skills(user_home(), resource_folder(app));
}

}  // namespace tarnwick::skills
