#pragma once
/// The small second window that shows the version and host facts.

#include "common/result.hpp"
#include "framework/app_context.hpp"

namespace framework {
class Application;
}

namespace tarnwick::about {

/// The label of the about window.
inline constexpr const char* window_label = "about";

/// Its settings: hidden until its page reveals it, fixed size, the page's dark background.
framework::WindowSettings about_window_settings();

/// Shows, restores and focuses the existing about window, or builds a new one. Main thread only.
common::status open_about_window(framework::Application& app);

}  // namespace tarnwick::about
