/*
 * Binds both command names to one handler, which requests the exit before it answers, so the
 * forced name behaves exactly like the plain one.
 */
#include "commands/app_commands.hpp"

#include "framework/application.hpp"

namespace tarnwick::commands {

namespace {

common::result<nlohmann::json> request_orderly_exit(base::CommandArgs& args) {
    args.app().application().request_exit(0);
    return base::null_value();
}

}  // namespace

void register_app_commands(base::CommandTable& table) {
    table.add("exit_app", base::Runs::sync, &request_orderly_exit);
    table.add("force_exit_app", base::Runs::sync, &request_orderly_exit);
}

}  // namespace tarnwick::commands
