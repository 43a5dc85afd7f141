#pragma once
/// The desktop driver's operations as the executor uses them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "models/computer_actions.hpp"
#include "services/desktop_facility.hpp"

namespace pellkin::services {

/// Each operation completes its effect or fails with a text; failures are logged by the driver.
class Driver {
  public:
    virtual ~Driver() = default;

    virtual boost::asio::awaitable<common::status> mouse_move_event(models::Coordinates target) = 0;
    virtual boost::asio::awaitable<common::status> mouse_click_event(models::MouseButton button) = 0;
    virtual boost::asio::awaitable<common::status> mouse_button_event(models::MouseButton button,
                                                                      bool pressed) = 0;
    /// "up" or "down"; any other direction turns nothing and is no failure.
    virtual boost::asio::awaitable<common::status> mouse_wheel_event(std::string direction,
                                                                     std::int64_t amount) = 0;
    virtual boost::asio::awaitable<common::status> hold_keys(const models::KeyList& keys, bool hold) = 0;
    virtual boost::asio::awaitable<common::status> send_keys(const models::KeyList& keys,
                                                             std::optional<double> delay) = 0;
    virtual boost::asio::awaitable<common::status> type_text(const std::string& text,
                                                             std::optional<double> delay) = 0;
    virtual boost::asio::awaitable<common::status> paste_text(const std::string& text) = 0;
    virtual boost::asio::awaitable<common::result<Bytes>> screendump() = 0;
    virtual boost::asio::awaitable<common::result<models::Coordinates>> get_cursor_position() = 0;
    virtual boost::asio::awaitable<common::result<ScreenSize>> get_screen_dimensions() = 0;
    /// Best-effort release of keys and buttons after a failed action; never fails.
    virtual boost::asio::awaitable<void> release_input(const models::KeyList& keys,
                                                       const std::vector<models::MouseButton>& buttons) = 0;
};

}  // namespace pellkin::services
