#pragma once
/// What the frame calls on the action executor; the executor implements it.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "models/computer_actions.hpp"

namespace pellkin::computer_use {

/// The executor's operations as the routes call them; each answers a value or a failure text.
class ExecutorOperations {
  public:
    virtual ~ExecutorOperations() = default;

    /// Carries out one action record; the answer is sent to the caller unchanged.
    virtual boost::asio::awaitable<common::result<nlohmann::ordered_json>> action(
        const models::ComputerAction& action) = 0;
    /// Takes a screenshot; a capture failure is a result with an empty image, not a failure.
    virtual boost::asio::awaitable<common::result<models::ScreenshotResult>> screenshot() = 0;
    /// Reads the pointer position.
    virtual boost::asio::awaitable<common::result<models::CursorPositionResult>> cursor_position() = 0;
};

}  // namespace pellkin::computer_use
