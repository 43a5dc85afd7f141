#pragma once
// Conversation exports: a conversation written to a file in the stand-in's own temporary
// folder, and the removal of such a file by its name.

#include "routes.hpp"

namespace standin {

class ConversationStore;

/// Adds GET /session/{id}/export and DELETE /session/export/{file name} to `table`.
void add_export_routes(RouteTable& table, const ConversationStore& store);

}  // namespace standin
