/*
 * Shows a GTK error dialog and runs a nested main loop until it is answered.
 */
#include "platform/message_box.hpp"

#include <gtk/gtk.h>

namespace platform {

void show_error_message(const std::string& caption, const std::string& text) {
    // Passing the text through "%s" keeps percent signs in it from being read as format
    // directives.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace platform
