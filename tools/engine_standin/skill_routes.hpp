#pragma once
// The stand-in engine's skills routes: the skills reload the skills page asks for after each
// change, and the evolution summary switch of the dashboard, kept in memory.

#include "routes.hpp"

namespace standin {

/// Adds POST /skill/refresh and GET and PATCH /config/evolution.
void add_skill_routes(RouteTable& table);

}  // namespace standin
