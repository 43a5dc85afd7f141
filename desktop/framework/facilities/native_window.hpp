#pragma once
// The GTK window behind a framework window, for the facilities that need one (framework only).

#include <gtk/gtk.h>

#include <string>

#include "framework/application.hpp"

namespace framework {

/// The toplevel of the window `label`, or null when it does not exist. Main thread only.
GtkWindow* native_window(Application& app, const std::string& label);

}  // namespace framework
