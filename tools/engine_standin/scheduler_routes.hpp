#pragma once
// The scheduler API: scheduled task records in memory, runs that start conversations, and the
// marks of runs missed while no client ran.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "avatar_routes.hpp"
#include "routes.hpp"

namespace standin {

class ConversationStore;
class ScenarioPlayer;

/// The task records, newest last, and the runs they start.
class Scheduler {
  public:
    Scheduler(ConversationStore& store, ScenarioPlayer& player, AvatarNames avatar_names);
    ~Scheduler();

    /// Loads records from a JSON array file (each may carry `missed` true); the error text, or empty.
    std::string seed(const std::string& path);
    /// Creates a task from its fields and folder; answers the record.
    nlohmann::json create(const nlohmann::json& fields, const std::string& directory);
    /// Adds the routes of /scheduler to `table`.
    void add_routes(RouteTable& table);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace standin
