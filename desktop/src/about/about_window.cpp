/*
 * Keeps a single about window, found again by its label in the application. A request brings the
 * existing window forward; otherwise one is built from fixed settings, whose start script sends
 * the shared index page to the about route.
 */
#include "about/about_window.hpp"

#include <string>

#include "base/app_paths.hpp"
#include "framework/application.hpp"

namespace tarnwick::about {

namespace {

// Marks the page as the about entry before its scripts run, so it skips the boot sequence and
// opens on its own route.
constexpr const char* entry_script = R"JS((function () {
  try {
    window.__CORVANE_ENTRY__ = 'about';
    var hash = window.location.hash || '';
    if (!hash || hash.indexOf('#/about') !== 0) window.location.hash = '#/about';
    if (document && document.documentElement) document.documentElement.dataset.entry = 'about';
  } catch (e) {}
})();)JS";

}  // namespace

framework::WindowSettings about_window_settings() {
    framework::WindowSettings settings;
    settings.label = window_label;
    // The address carries no route; the start script adds "#/about" to it.
    settings.url = "index.html";
    settings.title = "About " + std::string(base::product_name);
    settings.width = 320;
    settings.height = 540;
    settings.resizable = false;
    settings.minimizable = false;
    settings.maximizable = false;
    // Created hidden, and opening a new window does not show it here: the page has to do that.
    settings.visible = false;
    settings.center = true;
    settings.background_color = "#0B0F17";
    settings.initial_script = entry_script;
    return settings;
}

common::status open_about_window(framework::Application& app) {
    // Looking up the label first is what prevents a second about window.
    if (framework::Window* existing = app.window(window_label)) {
        existing->show();
        existing->unminimize();
        existing->set_focus();
        return {};
    }
    auto created = app.create_window(about_window_settings());
    if (!created) return common::fail(created.error());
    return {};
}

}  // namespace tarnwick::about
