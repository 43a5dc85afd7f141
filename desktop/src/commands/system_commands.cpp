#include "commands/system_commands.hpp"

#include "common/text.hpp"
#include "lib/app_paths.hpp"

namespace tarnwick::commands {

void register_system_commands(lib::CommandTable& table) {
    table.add("get_app_data_dir", lib::Runs::sync, [](lib::CommandArgs&) -> common::result<nlohmann::json> {
        auto dir = lib::app_data_dir();
        if (!dir) return common::fail(dir.error());
        return common::path_to_text(*dir);
    });
}

}  // namespace tarnwick::commands
