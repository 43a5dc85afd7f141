/*
 * Keeps the main window alive behind the tray: closing hides it, and a tray action or a second
 * launch brings it back. The window is looked up by label on each event instead of being held, so
 * a handler that finds none does nothing to it. The tray's callbacks are small lambdas that pass
 * on to the public handlers here.
 */
#include "shell/window_handlers.hpp"

#include <fmt/format.h>

#include "common/console.hpp"
#include "panic_report/panic_report.hpp"

namespace tarnwick::shell {

namespace {

// Shared by the menu item and the icon click, so both act alike. Unminimising matters because a
// window may be both hidden and minimised, and showing it alone could leave it in the taskbar.
void bring_back_from_tray(framework::Application& app) {
    framework::Window* main = app.window(main_window_label);
    if (main == nullptr) return;
    main->show();
    main->unminimize();
    main->set_focus();
}

}  // namespace

// An id that matches neither item is ignored.
void on_tray_menu_event(framework::Application& app, std::string_view id) {
    if (id == tray_item_quit) {
        app.request_exit(0);
    } else if (id == tray_item_show_window) {
        bring_back_from_tray(app);
    }
}

// One press of the button can report both a down and an up state; reacting to up alone brings the
// window back once per click.
void on_tray_icon_event(framework::Application& app, const framework::TrayIconEvent& event) {
    if (event.kind == framework::TrayIconEvent::Kind::click &&
        event.button == framework::PointerButton::left && event.state == framework::ButtonState::up) {
        bring_back_from_tray(app);
    }
}

void on_main_window_close_requested(framework::Application& app, framework::CloseRequest& request) {
    if (request.window_label != main_window_label) return;
    framework::Window* main = app.window(main_window_label);
    if (main == nullptr) return;
    // Reached only when there is a window to hide. With no window found, the request is left to go
    // through.
    request.prevent();
    main->hide();
}

void activate_existing_instance(framework::Application& app, const std::vector<std::string>&,
                                const std::string&) {
    common::print_out("已经有实例在运行，激活现有窗口");
    framework::Window* main = app.window(main_window_label);
    if (main == nullptr) return;
    main->unminimize();
    main->show();
    main->set_focus();
}

// Each step needs the result of the one before, and each result is checked before it is
// dereferenced, so this relies on fatal not returning.
void create_shell_tray(framework::Application& app) {
    auto show =
        framework::make_tray_menu_item(std::string(tray_item_show_window), "显示窗口", true, std::nullopt);
    if (!show) fatal(fmt::format("创建托盘菜单项「显示窗口」失败: {}", show.error()));
    auto quit = framework::make_tray_menu_item(std::string(tray_item_quit), "退出", true, std::nullopt);
    if (!quit) fatal(fmt::format("创建托盘菜单项「退出」失败: {}", quit.error()));
    auto menu = framework::make_tray_menu({std::move(*show), std::move(*quit)});
    if (!menu) fatal(fmt::format("创建托盘菜单失败: {}", menu.error()));

    const framework::AppContext& context = app.context();
    // The tray reuses the application's own icon, so an empty pixel buffer is caught here, before
    // the width, height and pixels are copied together.
    if (context.icon_rgba.empty()) fatal("创建系统托盘失败: 应用没有默认窗口图标");
    framework::TraySettings settings;
    settings.menu = std::move(*menu);
    settings.tooltip = "Tarnwick";
    settings.icon_width = context.icon_width;
    settings.icon_height = context.icon_height;
    settings.icon_rgba = context.icon_rgba;
    settings.on_menu_event = [](framework::Application& a, const std::string& id) {
        on_tray_menu_event(a, id);
    };
    settings.on_icon_event = [](framework::Application& a, const framework::TrayIconEvent& e) {
        on_tray_icon_event(a, e);
    };
    auto tray = framework::create_tray(app, std::move(settings));
    if (!tray) fatal(fmt::format("创建系统托盘失败: {}", tray.error()));
    // The icon lives as long as the process: the object is never destroyed, not even by the
    // static destructors of a normal exit, which run after the toolkit is gone.
    static_cast<void>(tray->release());
}

}  // namespace tarnwick::shell
