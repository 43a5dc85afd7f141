#include "framework/facilities/window_facility.hpp"

#include <gtk/gtk.h>

#include "framework/application.hpp"
#include "framework/facilities/native_window.hpp"

namespace framework {

namespace {

using Operation = void (*)(Window&);

std::function<void(FacilityCall&)> on_window(Operation operation) {
    return [operation](FacilityCall& call) {
        Window* window = call.app.window(call.window_label);
        if (window == nullptr) return call.responder->reject("window " + call.window_label + " not found");
        operation(*window);
        call.responder->resolve(nullptr);
    };
}

void start_dragging(FacilityCall& call) {
    GtkWindow* window = native_window(call.app, call.window_label);
    if (window == nullptr) return call.responder->reject("window " + call.window_label + " not found");
    // The press that asked for the drag is already over on our side: use the pointer as it is now.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    call.responder->resolve(nullptr);
}

void request_user_attention(FacilityCall& call) {
    GtkWindow* window = native_window(call.app, call.window_label);
    if (window == nullptr) return call.responder->reject("window " + call.window_label + " not found");
    gtk_window_set_urgency_hint(window, TRUE);
    call.responder->resolve(nullptr);
}

}  // namespace

Facility make_window_facility() {
    Facility facility;
    facility.name = "window";
    facility.commands["close"] = on_window([](Window& window) { window.close(); });
    facility.commands["hide"] = on_window([](Window& window) { window.hide(); });
    facility.commands["show"] = on_window([](Window& window) { window.show(); });
    facility.commands["set_focus"] = on_window([](Window& window) { window.set_focus(); });
    facility.commands["start_dragging"] = start_dragging;
    facility.commands["request_user_attention"] = request_user_attention;
    return facility;
}

}  // namespace framework
