#pragma once
// The stand-in engine's settings routes: the built-in sub-agents and the computer-operation
// switch, kept in memory.

#include "routes.hpp"

namespace standin {

/// The engine's settings a page changes: sub-agents by key, in the engine's own order.
struct EngineSettings {
    EngineSettings();

    nlohmann::ordered_json sub_agents;
    nlohmann::ordered_json computer_operation;
};

/// Adds GET and PATCH /config/remote-agent and /config/computer-operation.
void add_config_routes(RouteTable& table, EngineSettings& settings);

}  // namespace standin
