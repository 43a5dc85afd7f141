#pragma once
/// The fixed description from which the application is built.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/asset_table.hpp"
#include "framework/permissions.hpp"

namespace framework {

/// Settings of one window; anything not listed keeps the toolkit's default.
struct WindowSettings {
    std::string label;
    std::string title;
    std::string url = "index.html";  ///< a page of the embedded assets
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool decorations = true;
    bool visible = true;
    bool always_on_top = false;
    bool center = false;
    bool drag_drop_enabled = false;
    std::string background_color = "#FFFFFF";
    /// Set before the page's scripts run (an earlier edition's entry mark, for example).
    std::string initial_script;
};

/// Identity, windows, permissions, assets and icon of the application.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    PermissionTable permissions;
    const AssetTable* assets = nullptr;
    /// Default window icon: width × height RGBA pixels.
    int icon_width = 0;
    int icon_height = 0;
    std::span<const std::uint8_t> icon_rgba;
    /// Allow WebDriver automation of the web views (only with --automation).
    bool automation = false;
};

}  // namespace framework
