#pragma once
// The messaging channels: the bots of "feishu", "wecom" and "weixin", their QR installation and
// login sessions, and the bindings of channel accounts to personas.

#include "routes.hpp"

namespace standin {

/// Adds the bot routes of the three channels and /avatar/bindings/* to `table`; state lives in memory.
void add_channel_routes(RouteTable& table);

}  // namespace standin
