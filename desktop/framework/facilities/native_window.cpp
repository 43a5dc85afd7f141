/*
 * Finds the GTK toplevel behind a window label; an unknown label, another window type or a missing
 * widget gives null.
 */
#include "framework/facilities/native_window.hpp"

#include "framework/gtk/gtk_app.hpp"

namespace framework {

GtkWindow* native_window(Application& app, const std::string& label) {
    auto* window = dynamic_cast<gtk::GtkAppWindow*>(app.window(label));
    return window == nullptr || window->widget() == nullptr ? nullptr : GTK_WINDOW(window->widget());
}

}  // namespace framework
