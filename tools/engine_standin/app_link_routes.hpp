#pragma once
// The application links: token, authorization, e-mail and browser connections of the six
// applications the local engine may use, and one record of an application this client does not know.

#include <string>

#include "routes.hpp"

namespace standin {

/// Adds /application-links/* to `table`; `own_url` is this server's address, for the
/// authorization pages it hands out. State lives in memory.
void add_app_link_routes(RouteTable& table, const std::string& own_url);

}  // namespace standin
