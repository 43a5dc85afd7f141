#pragma once
/// The action executor `ComputerUseService`: carries out action records through the driver.

#include <optional>
#include <string>
#include <vector>

#include "async_pause.hpp"
#include "computer_use/operations.hpp"
#include "services/desktop_lane.hpp"
#include "services/driver.hpp"

namespace pellkin::computer_use {

class ComputerUseService final : public ExecutorOperations {
  public:
    /// `default_file_path` is the folder of relative file paths; `pause` replaces the timer waits in tests.
    /// With a `lane`, each operation takes its turn on it and the pauses step aside on it.
    ComputerUseService(services::Driver& driver, std::string default_file_path, Pause pause = {},
                       services::DesktopLane* lane = nullptr);

    boost::asio::awaitable<common::result<nlohmann::ordered_json>> action(
        const models::ComputerAction& action) override;
    boost::asio::awaitable<common::result<models::ScreenshotResult>> screenshot() override;
    boost::asio::awaitable<common::result<models::CursorPositionResult>> cursor_position() override;

    /// The centre of a normalised box on a screen of `size`, halves rounded to even.
    static common::result<models::Coordinates> parse_box_to_center(const models::Box& box,
                                                                   services::ScreenSize size);
    /// A hotkey text as the list of key names handed to the driver.
    static models::KeyList parse_hotkey(const std::string& key);

    /// Keys and buttons that the running action holds down.
    struct Held {
        std::vector<models::KeyList> keys;
        std::vector<models::MouseButton> buttons;
    };

  private:
    using Answer = common::result<nlohmann::ordered_json>;
    using Step = boost::asio::awaitable<common::status>;

    Step delay(std::int64_t milliseconds);
    Step hold(const std::optional<models::KeyList>& keys, Held& held);
    Step release(const std::optional<models::KeyList>& keys, Held& held);
    Step button_down(models::MouseButton button, Held& held);
    Step button_up(models::MouseButton button, Held& held);
    Step move_if_given(const std::optional<models::Coordinates>& point);
    boost::asio::awaitable<services::ScreenSize> screen_dimensions();
    boost::asio::awaitable<common::result<models::Coordinates>> box_point(const models::Box& box,
                                                                          const char* name);

    boost::asio::awaitable<Answer> handle(const models::ComputerAction& action, Held& held);
    boost::asio::awaitable<common::result<models::ScreenshotResult>> take_screenshot();
    boost::asio::awaitable<common::result<models::CursorPositionResult>> read_cursor_position();

    Step move_mouse(const models::MoveMouseAction& a);
    Step trace_mouse(const models::TraceMouseAction& a, Held& held);
    Step click_mouse(const models::ClickMouseAction& a, Held& held);
    Step press_mouse(const models::PressMouseAction& a);
    Step drag_mouse(const models::DragMouseAction& a, Held& held);
    Step scroll(const models::ScrollAction& a, Held& held);
    Step ui_tars_click(const models::UITarsClickAction& a);
    Step ui_tars_left_double(const models::UITarsLeftDoubleAction& a);
    Step ui_tars_right_single(const models::UITarsRightSingleAction& a);
    Step ui_tars_drag(const models::UITarsDragAction& a, Held& held);
    Step ui_tars_hotkey(const models::UITarsHotkeyAction& a, Held& held);
    Step ui_tars_type(const models::UITarsTypeAction& a);
    Step ui_tars_scroll(const models::UITarsScrollAction& a);

    services::Driver& m_driver;
    std::string m_default_file_path;
    Pause m_pause;
    services::DesktopLane* m_lane;
    std::optional<services::ScreenSize> m_screen_context;
};

}  // namespace pellkin::computer_use
