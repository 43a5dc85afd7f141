/*
 * Assembles the application context from identity strings, the main window's settings, the
 * permission table, the caller's assets and a drawn icon. The icon's pixels are computed on first
 * use and then kept for the rest of the program.
 */
#include "shell/app_context.hpp"

#include <array>
#include <cmath>

#include "base/app_paths.hpp"

namespace tarnwick::shell {

framework::WindowSettings main_window_settings() {
    framework::WindowSettings main;
    main.label = "main";
    main.title = std::string(base::product_name);
    main.url = "index.html";
    main.width = 1200;
    main.height = 800;
    main.min_width = 1080;
    main.min_height = 720;
    main.resizable = true;
    main.decorations = true;
    main.visible = true;
    main.center = false;
    main.drag_drop_enabled = false;
    main.background_color = "#F0F4F8";
    return main;
}

framework::AppContext build_app_context(const framework::AssetTable& assets, bool automation) {
    framework::AppContext context;
    context.product_name = std::string(base::product_name);
    context.version = std::string(base::app_version);
    context.identifier = std::string(base::app_identifier);
    context.windows.push_back(main_window_settings());
    context.permissions = framework::builtin_permission_table();
    // Only the address is stored, so the asset table must outlive the context.
    context.assets = &assets;
    context.icon_width = 32;
    context.icon_height = 32;
    context.icon_rgba = default_window_icon();
    context.automation = automation;
    return context;
}

namespace {

// An indigo rounded square with a light bar, drawn once into a fixed 32 × 32 RGBA image.
std::array<std::uint8_t, 32 * 32 * 4> draw_icon() {
    std::array<std::uint8_t, 32 * 32 * 4> pixels{};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Distance to a rounded square centred at 15.5: the straight part reaches 9.5 and the
            // corner radius adds 6. Alpha fades over one pixel at the edge. At x = 0, y = 15, cx
            // is 6 and cy 0, so outside is 0 and alpha 0.5, stored as 127; at the corner (0, 0)
            // the distance is about 8.49 and alpha is 0.
            const double cx = std::max(std::abs(x - 15.5) - 9.5, 0.0);
            const double cy = std::max(std::abs(y - 15.5) - 9.5, 0.0);
            const double outside = std::hypot(cx, cy) - 6.0;
            const double alpha = std::clamp(0.5 - outside, 0.0, 1.0);
            // Two overlapping rectangles form a T: a crossbar over rows 9 to 12 and a stem down to
            // row 24.
            const bool bar =
                (y >= 9 && y <= 12 && x >= 8 && x <= 23) || (x >= 14 && x <= 17 && y >= 9 && y <= 24);
            std::uint8_t* p = &pixels[(y * 32 + x) * 4];
            p[0] = bar ? 0xF8 : 0x4F;
            p[1] = bar ? 0xFA : 0x46;
            p[2] = bar ? 0xFC : 0xE5;
            p[3] = static_cast<std::uint8_t>(alpha * 255.0);
        }
    }
    return pixels;
}

}  // namespace

std::span<const std::uint8_t> default_window_icon() {
    // Static storage keeps the returned span valid after the call, and the language runs this
    // initialisation once even when threads race.
    static const auto icon = draw_icon();
    return icon;
}

}  // namespace tarnwick::shell
