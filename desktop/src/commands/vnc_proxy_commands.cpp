/*
 * Registers the commands that start the relay, replace its token and stop it. All three work on
 * the one VncProxyState fetched from the arguments, which is what links a later token update or
 * stop to an earlier start. Failures from the state, an argument or the relay are passed on as the
 * command's error.
 */
#include "commands/vnc_proxy_commands.hpp"

#include "vnc_proxy/vnc_proxy_state.hpp"

namespace tarnwick::commands {

void register_vnc_proxy_commands(base::CommandTable& table) {
    // The arguments are never logged: they carry the user's token.
    table.add("start_vnc_proxy", base::Runs::async,
              [](base::CommandArgs& args) -> common::result<nlohmann::json> {
                  // The state and the three texts are read in turn, so the first one missing
                  // decides the error, and the relay is not touched until all are present.
                  auto state = args.state<vnc_proxy::VncProxyState>("proxyState");
                  if (!state) return common::fail(state.error());
                  auto target_origin = args.text("targetOrigin");
                  if (!target_origin) return common::fail(target_origin.error());
                  auto token = args.text("token");
                  if (!token) return common::fail(token.error());
                  auto device_id = args.text("deviceId");
                  if (!device_id) return common::fail(device_id.error());
                  auto url = vnc_proxy::start_vnc_proxy(**state, *target_origin, *token, *device_id);
                  if (!url) return common::fail(url.error());
                  // The caller gets the URL returned by the relay's start.
                  return *url;
              });
    table.add("update_vnc_proxy_token", base::Runs::async,
              [](base::CommandArgs& args) -> common::result<nlohmann::json> {
                  auto state = args.state<vnc_proxy::VncProxyState>("proxyState");
                  if (!state) return common::fail(state.error());
                  auto token = args.text("token");
                  if (!token) return common::fail(token.error());
                  // Only the token is handed over; the origin and device given at the start are
                  // not asked for again.
                  auto updated = vnc_proxy::update_vnc_proxy_token(**state, *token);
                  if (!updated) return common::fail(updated.error());
                  return base::null_value();
              });
    table.add("stop_vnc_proxy", base::Runs::async,
              [](base::CommandArgs& args) -> common::result<nlohmann::json> {
                  auto state = args.state<vnc_proxy::VncProxyState>("proxyState");
                  if (!state) return common::fail(state.error());
                  // Once the state is found the answer is null; the stop itself reports no error
                  // to the caller.
                  vnc_proxy::stop_vnc_proxy(**state);
                  return base::null_value();
              });
}

}  // namespace tarnwick::commands
