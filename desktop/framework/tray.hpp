#pragma once
/// The notification-area icon with its menu.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace framework {

class Application;

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

/// An item of the tray menu; refused when the id is empty or the text is not valid UTF-8.
common::result<TrayMenuItem> make_tray_menu_item(std::string id, std::string text, bool enabled,
                                                 std::optional<std::string> accelerator);

struct TrayMenu {
    std::vector<TrayMenuItem> items;
};

/// A menu of `items` in their order; refused when two items share an id.
common::result<TrayMenu> make_tray_menu(std::vector<TrayMenuItem> items);

enum class PointerButton { left, right, middle };
enum class ButtonState { up, down };

/// A pointer event on the tray icon.
struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    PointerButton button = PointerButton::left;
    ButtonState state = ButtonState::up;
};

struct TraySettings {
    TrayMenu menu;
    std::string tooltip;
    /// The icon image: width × height RGBA pixels.
    int icon_width = 0;
    int icon_height = 0;
    std::span<const std::uint8_t> icon_rgba;
    /// Called on the main thread with the id of the chosen item.
    std::function<void(Application&, const std::string&)> on_menu_event;
    /// Called on the main thread with every pointer event on the icon.
    std::function<void(Application&, const TrayIconEvent&)> on_icon_event;
};

/// A tray icon that lives as long as this object. Main-thread only. Without a tray host on the
/// desktop the icon is not shown; the menu and the handlers still exist.
class Tray {
  public:
    virtual ~Tray() = default;
    /// The menu as it was built.
    virtual const TrayMenu& menu() const = 0;
    virtual const std::string& tooltip() const = 0;
};

/// Creates the icon with its menu; refused without an icon image or when the toolkit fails.
common::result<std::unique_ptr<Tray>> create_tray(Application& app, TraySettings settings);

}  // namespace framework
