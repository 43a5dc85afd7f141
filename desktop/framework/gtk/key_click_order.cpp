#include "framework/gtk/key_click_order.hpp"

#include <spdlog/spdlog.h>

namespace framework::gtk {

namespace {

constexpr const char* key_channel = "keySeen";

// Runs in every frame, first among the listeners of its window: a key press the view handed to the
// page reaches the focused frame's document as a trusted keydown, whatever the page's own listeners do.
constexpr const char* key_script = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.keySeen;
  if (!channel) return;
  window.addEventListener('keydown', (event) => { if (event.isTrusted) channel.postMessage(0); }, true);
})();)JS";

// Input, and the focus changes that keys depend on: held behind a press, they keep their order.
bool is_input(GdkEventType type) {
    switch (type) {
        case GDK_FOCUS_CHANGE:
        case GDK_MOTION_NOTIFY:
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
        case GDK_ENTER_NOTIFY:
        case GDK_LEAVE_NOTIFY:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
        case GDK_TOUCHPAD_SWIPE:
        case GDK_TOUCHPAD_PINCH:
            return true;
        default:
            return false;
    }
}

}  // namespace

KeyClickOrder::KeyClickOrder(GtkWidget* window, WebKitWebView* view) : m_window(window), m_view(view) {
    m_content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)));
    webkit_user_content_manager_register_script_message_handler_in_world(m_content, key_channel, key_world);
    g_signal_connect(m_content, "script-message-received::keySeen", G_CALLBACK(&KeyClickOrder::on_key_seen),
                     this);
    WebKitUserScript* script = webkit_user_script_new_for_world(
        key_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        key_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);

    g_signal_connect_swapped(m_view, "load-changed",
                             G_CALLBACK(+[](KeyClickOrder* self, WebKitLoadEvent event) {
                                 if (event == WEBKIT_LOAD_COMMITTED) self->forget_keys();
                             }),
                             this);
    g_signal_connect_swapped(m_view, "web-process-terminated",
                             G_CALLBACK(+[](KeyClickOrder* self) { self->forget_keys(); }), this);
    // Held events are handed to a window that exists, or to no one.
    g_signal_connect_swapped(m_window, "destroy", G_CALLBACK(+[](KeyClickOrder* self) {
                                 g_signal_handlers_disconnect_by_data(self->m_view, self);
                                 self->m_window = nullptr;
                                 self->m_view = nullptr;
                                 self->disarm_bound();
                                 for (GdkEvent* held : self->m_held) gdk_event_free(held);
                                 self->m_held.clear();
                             }),
                             this);
}

KeyClickOrder::~KeyClickOrder() {
    disarm_bound();
    for (GdkEvent* held : m_held) gdk_event_free(held);
    if (m_window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_signal_handlers_disconnect_by_data(m_view, this);
    }
    g_signal_handlers_disconnect_by_data(m_content, this);
    g_object_unref(m_content);
}

bool KeyClickOrder::take(GdkEvent* event) {
    if (m_window == nullptr || !is_input(event->type) || !is_ours(event)) return false;
    if (m_held.empty()) {
        if (!waits(event)) {
            count(event);
            return false;
        }
        m_held.push_back(gdk_event_copy(event));
        release();  // arms the bound
        return true;
    }
    m_held.push_back(gdk_event_copy(event));
    return true;
}

void KeyClickOrder::forget_keys() {
    m_unseen.clear();
    release();
}

bool KeyClickOrder::is_ours(GdkEvent* event) const {
    GtkWidget* widget = gtk_get_event_widget(event);
    return widget != nullptr && gtk_widget_get_toplevel(widget) == m_window;
}

bool KeyClickOrder::waits(GdkEvent* event) {
    if (event->type != GDK_BUTTON_PRESS || gtk_get_event_widget(event) != GTK_WIDGET(m_view)) return false;
    drop_overdue();
    if (!m_unseen.empty()) return true;
    if (m_overdue > 0) {
        spdlog::info("the page did not tell of {} key presses within {} ms; a click waits for them no longer",
                     m_overdue, bound_ms);
        m_overdue = 0;
    }
    return false;
}

void KeyClickOrder::count(GdkEvent* event) {
    // Keys come to the toplevel, which hands them to its focus widget.
    if (event->type == GDK_KEY_PRESS && gtk_window_get_focus(GTK_WINDOW(m_window)) == GTK_WIDGET(m_view))
        m_unseen.push_back(g_get_monotonic_time());
}

void KeyClickOrder::drop_overdue() {
    const gint64 due = g_get_monotonic_time() - bound_ms * 1000;
    for (; !m_unseen.empty() && m_unseen.front() <= due; ++m_overdue) m_unseen.pop_front();
}

void KeyClickOrder::release() {
    // Handing an event on may run a nested loop that brings more key messages.
    if (m_releasing) return;
    m_releasing = true;
    disarm_bound();
    while (m_window != nullptr && !m_held.empty()) {
        GdkEvent* next = m_held.front();
        if (waits(next)) {
            // Woken when the oldest key falls due, if the page has not told of it by then.
            const gint64 left_us = m_unseen.front() + bound_ms * 1000 - g_get_monotonic_time();
            m_bound = g_timeout_add(static_cast<guint>(left_us / 1000 + 1), &KeyClickOrder::on_bound, this);
            break;
        }
        m_held.pop_front();
        count(next);
        gtk_main_do_event(next);
        gdk_event_free(next);
    }
    m_releasing = false;
}

void KeyClickOrder::on_key_seen(WebKitUserContentManager*, JSCValue*, gpointer self) {
    auto* order = static_cast<KeyClickOrder*>(self);
    // A keydown of a key the view did not take (one a driver made, say) has no press to match.
    if (!order->m_unseen.empty()) order->m_unseen.pop_front();
    if (!order->m_held.empty()) order->release();
}

gboolean KeyClickOrder::on_bound(gpointer self) {
    auto* order = static_cast<KeyClickOrder*>(self);
    order->m_bound = 0;
    order->release();
    return G_SOURCE_REMOVE;
}

void KeyClickOrder::disarm_bound() {
    if (m_bound != 0) g_source_remove(m_bound);
    m_bound = 0;
}

}  // namespace framework::gtk
