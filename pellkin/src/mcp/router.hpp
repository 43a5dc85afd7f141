#pragma once
/// The router mounted under "/api/mcp": it serves nothing, so every path under it answers 404.

#include "http/route.hpp"

namespace pellkin::mcp {

class McpRouter {
  public:
    /// No routes.
    http::Routes routes() const { return {}; }
};

}  // namespace pellkin::mcp
