#include "framework/facilities/window_facility.hpp"

#include <gtk/gtk.h>

#include <array>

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

// A press on a drag region moves the window only once it turns into a drag: the pointer travels
// past the toolkit's drag threshold while the primary button is held. The page asks at the press,
// and its request arrives after a trip through the web process: a press let go by then, or let go
// before the pointer has travelled, is a click and moves nothing. (A move begun with the button
// already up would carry the window along with the pointer until the next click.)
class PendingMove {
  public:
    /// Watches the pointer events of the window's content from (x, y) on; replaces an earlier
    /// watch of that window.
    static void arm(GtkWindow* window, double x, double y) {
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
        if (content == nullptr) return;
        auto* move = new PendingMove(window, content, x, y);
        g_object_set_data_full(G_OBJECT(window), key, move,
                               [](gpointer data) { delete static_cast<PendingMove*>(data); });
        // Ahead of the content's own handlers, which may end an event's way there.
        move->m_handlers = {
            g_signal_connect(content, "motion-notify-event", G_CALLBACK(&PendingMove::on_event), move),
            g_signal_connect(content, "button-release-event", G_CALLBACK(&PendingMove::on_event), move),
            g_signal_connect(content, "grab-broken-event", G_CALLBACK(&PendingMove::on_event), move),
        };
    }

  private:
    static constexpr const char* key = "tarnwick-pending-move";

    PendingMove(GtkWindow* window, GtkWidget* content, double x, double y)
        : m_window(window), m_content(GTK_WIDGET(g_object_ref(content))), m_origin_x(x), m_origin_y(y) {}
    ~PendingMove() {
        for (const gulong handler : m_handlers) g_signal_handler_disconnect(m_content, handler);
        g_object_unref(m_content);
    }

    // Ends the watch (deletes this).
    void disarm() { g_object_set_data(G_OBJECT(m_window), key, nullptr); }

    static gboolean on_event(GtkWidget* widget, GdkEvent* event, gpointer data) {
        auto* move = static_cast<PendingMove*>(data);
        switch (event->type) {
            case GDK_MOTION_NOTIFY: {
                const GdkEventMotion& motion = event->motion;
                if ((motion.state & GDK_BUTTON1_MASK) == 0) {
                    move->disarm();
                } else if (gtk_drag_check_threshold(widget, static_cast<gint>(move->m_origin_x),
                                                    static_cast<gint>(move->m_origin_y),
                                                    static_cast<gint>(motion.x_root),
                                                    static_cast<gint>(motion.y_root))) {
                    GtkWindow* window = move->m_window;
                    move->disarm();
                    gtk_window_begin_move_drag(window, 1, static_cast<gint>(motion.x_root),
                                               static_cast<gint>(motion.y_root), motion.time);
                }
                break;
            }
            case GDK_BUTTON_RELEASE:
                if (event->button.button == 1) move->disarm();
                break;
            default:  // the content lost its grab of the pointer
                move->disarm();
                break;
        }
        return FALSE;
    }

    GtkWindow* m_window;
    GtkWidget* m_content;
    double m_origin_x;
    double m_origin_y;
    std::array<gulong, 3> m_handlers{};
};

void start_dragging(FacilityCall& call) {
    GtkWindow* window = native_window(call.app, call.window_label);
    if (window == nullptr) return call.responder->reject("window " + call.window_label + " not found");
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr) {
        // The pointer as the display server holds it now, not as it was at the press the page saw.
        GdkDevice* pointer =
            gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
        GdkModifierType buttons{};
        gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_window_get_screen(surface)), nullptr,
                             &buttons);
        double x = 0, y = 0;
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        if ((buttons & GDK_BUTTON1_MASK) != 0) PendingMove::arm(window, x, y);
    }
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
