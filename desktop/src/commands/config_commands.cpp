/*
 * Fills the command table with handlers of one shape: fetch the config manager from the managed
 * states, read the arguments, call the config or device identity code and turn the outcome into
 * JSON. The first step that fails returns its error and ends the command. The two handlers that
 * write the engine file go one step further and pass it to the placeholder resolver, so the write
 * has to come first. That last step reports nothing back, so it cannot turn a successful write
 * into a failed command.
 */
#include "commands/config_commands.hpp"

#include <spdlog/spdlog.h>

#include "common/text.hpp"
#include "config/app_config.hpp"
#include "config/config_manager.hpp"
#include "config/config_store.hpp"
#include "config/engine_config.hpp"
#include "device_id/device_identity.hpp"

namespace tarnwick::commands {

namespace {

using Manager = config::ConfigManager;

// Hands the freshly written engine file to the placeholder resolver with the resource folder.
void resolve_placeholders(const config::ConfigVariableResolver& resolver, base::CommandArgs& args,
                          const Manager& manager, std::string_view command) {
    const auto& resource_dir = args.app().resource_dir();
    // With an empty path the resolver is not called and the problem is only logged: the command
    // still answers null, and the engine file stays as it was written.
    if (resource_dir.empty()) {
        spdlog::error("[tarnwick] {}: resource_dir unavailable: {}", command, "resource folder not known");
        return;
    }
    spdlog::info("[tarnwick] {}: resolving variables with resource_dir={}", command,
                 common::path_to_text(resource_dir));
    // The resolver may be unset. The info line above is logged even then, so that line alone does
    // not prove that anything was resolved.
    if (resolver) resolver(manager.config_dir() / "engine.json", resource_dir);
}

}  // namespace

void register_config_commands(base::CommandTable& table, config::ConfigVariableResolver resolve_variables) {
    table.add("get_config", base::Runs::sync, [](base::CommandArgs& args) -> common::result<nlohmann::json> {
        auto manager = args.state<Manager>("manager");
        if (!manager) return common::fail(manager.error());
        // The outer star opens the result and the inner one reaches the manager it refers to,
        // which is why the error test has to come first.
        auto config = config::read_config(**manager);
        if (!config) return common::fail(config.error());
        return config::app_config_to_json(*config);
    });

    table.add("update_config", base::Runs::sync,
              [](base::CommandArgs& args) -> common::result<nlohmann::json> {
                  auto manager = args.state<Manager>("manager");
                  if (!manager) return common::fail(manager.error());
                  auto raw = args.required_value("config");
                  if (!raw) return common::fail(raw.error());
                  auto config = config::decode_app_config_json(**raw);
                  // A value that is there but does not decode is reported against the "config"
                  // argument, while the other failures pass on their own error. Decoding comes
                  // before saving, so save_config is not called for a value that failed to decode.
                  if (!config) return common::fail(args.invalid_args("config", config.error()));
                  if (auto ok = config::save_config(**manager, *config); !ok) return common::fail(ok.error());
                  return base::null_value();
              });

    table.add("init_device_id", base::Runs::sync,
              [](base::CommandArgs& args) -> common::result<nlohmann::json> {
                  auto manager = args.state<Manager>("manager");
                  if (!manager) return common::fail(manager.error());
                  auto id = device_id::init_device_id(**manager);
                  if (!id) return common::fail(id.error());
                  return *id;
              });

    table.add("verify_device_id", base::Runs::sync,
              [](base::CommandArgs& args) -> common::result<nlohmann::json> {
                  auto manager = args.state<Manager>("manager");
                  if (!manager) return common::fail(manager.error());
                  auto ok = device_id::verify_device_id(**manager);
                  // This asks only whether the call itself succeeded. The value it produced is the
                  // command's answer, whatever it says.
                  if (!ok) return common::fail(ok.error());
                  return *ok;
              });

    table.add("use_debug_config", base::Runs::sync,
              [resolve_variables](base::CommandArgs& args) -> common::result<nlohmann::json> {
                  auto manager = args.state<Manager>("manager");
                  if (!manager) return common::fail(manager.error());
                  auto written = config::apply_debug_engine_config((*manager)->config_dir());
                  if (!written) return common::fail(written.error());
                  resolve_placeholders(resolve_variables, args, **manager, "use_debug_config");
                  return base::null_value();
              });

    table.add("fetch_and_merge_remote_config", base::Runs::sync,
              [resolve_variables](base::CommandArgs& args) -> common::result<nlohmann::json> {
                  auto manager = args.state<Manager>("manager");
                  if (!manager) return common::fail(manager.error());
                  auto token = args.text("token");
                  if (!token) return common::fail(token.error());
                  auto device = args.text("deviceId");
                  if (!device) return common::fail(device.error());
                  // Both texts are read before the merge, so a call whose token or device id
                  // cannot be read ends without starting it.
                  auto written = config::merge_remote_engine_config(**manager, *token, *device);
                  if (!written) return common::fail(written.error());
                  resolve_placeholders(resolve_variables, args, **manager, "fetch_and_merge_remote_config");
                  return base::null_value();
              });
}

}  // namespace tarnwick::commands
