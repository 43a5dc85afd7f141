#pragma once
/// The relay's IPC commands: start_vnc_proxy, update_vnc_proxy_token and stop_vnc_proxy.

#include "base/command_table.hpp"

namespace tarnwick::commands {

/// Adds the three relay commands (asynchronous, with the injected `proxyState`).
void register_vnc_proxy_commands(base::CommandTable& table);

}  // namespace tarnwick::commands
