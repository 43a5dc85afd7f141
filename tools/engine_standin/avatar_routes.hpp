#pragma once
// The persona API: the engine's avatar records, the built-in "default" first.

#include "routes.hpp"

namespace standin {

/// Adds GET, POST /avatar and GET, PATCH, DELETE /avatar/{id} to `table`; the records live in memory.
void add_avatar_routes(RouteTable& table);

}  // namespace standin
