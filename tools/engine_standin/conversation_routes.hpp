#pragma once
// The conversation API: conversations, messages, abort, permission and question replies,
// slash commands.

#include "routes.hpp"

namespace standin {

class ConversationStore;
class ScenarioPlayer;

/// Adds the conversation API's routes to `table`.
void add_conversation_routes(RouteTable& table, ConversationStore& store, ScenarioPlayer& player);

}  // namespace standin
