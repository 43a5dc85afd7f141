#pragma once
// The persona API: the engine's avatar records, the built-in "default" first.

#include <functional>
#include <string>

#include "routes.hpp"

namespace standin {

/// A persona's display name by id; empty for an unknown id.
using AvatarNames = std::function<std::string(const std::string&)>;

/// Adds GET, POST /avatar and GET, PATCH, DELETE /avatar/{id} to `table`; the records live in memory.
/// Answers the lookup of their display names, for the routes that name a persona.
AvatarNames add_avatar_routes(RouteTable& table);

}  // namespace standin
