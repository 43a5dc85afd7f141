#include <cstring>
#include <optional>
#include <vector>

#include <spdlog/spdlog.h>

#include "framework/bridge_script.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/held_reply.hpp"
#include "framework/gtk/new_window.hpp"
#include "framework/ipc_wire.hpp"
#include "framework/navigation_policy.hpp"

namespace framework::gtk {

namespace {

GdkRGBA parse_color(const std::string& text) {
    GdkRGBA color{1, 1, 1, 1};
    if (!gdk_rgba_parse(&color, text.c_str())) color = GdkRGBA{1, 1, 1, 1};
    return color;
}

void apply_background(GtkWidget* window, const GdkRGBA& color) {
    // The GTK window paints the same colour as the web view, so nothing white shows before the page.
    GtkCssProvider* provider = gtk_css_provider_new();
    gchar* rgba = gdk_rgba_to_string(&color);
    const std::string css = std::string("window { background-color: ") + rgba + "; }";
    g_free(rgba);
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace

GtkAppWindow::GtkAppWindow(GtkApp& app, WindowSettings settings)
    : m_app(app), m_settings(std::move(settings)) {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), m_settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), m_settings.width, m_settings.height);
    gtk_window_set_resizable(GTK_WINDOW(m_window), m_settings.resizable);
    // Window managers offer neither minimise nor maximise for a dialog-type window.
    if (!m_settings.minimizable || !m_settings.maximizable)
        gtk_window_set_type_hint(GTK_WINDOW(m_window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_decorated(GTK_WINDOW(m_window), m_settings.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(m_window), m_settings.always_on_top);
    if (m_settings.center) gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    if (m_settings.min_width || m_settings.min_height) {
        GdkGeometry hints{};
        hints.min_width = m_settings.min_width.value_or(0);
        hints.min_height = m_settings.min_height.value_or(0);
        gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    const GdkRGBA background = parse_color(m_settings.background_color);
    apply_background(m_window, background);

    // The message handler exists only in the bridge's isolated world, which only the native half
    // of the bindings (top frame, our own pages) runs in: page scripts and frames of any origin see
    // neither the handler nor the launch secret.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", bridge_world);
    g_signal_connect(content, "script-message-with-reply-received::ipc",
                     G_CALLBACK(&GtkAppWindow::on_message), this);
    const BridgeScripts bindings = bridge_scripts(m_settings.label, m_app.secret());
    const std::string page_source = m_settings.initial_script + "\n" + bindings.page;
    const gchar* allow_list[] = {"tarnwick://app/*",
#ifdef TARNWICK_DEV_SERVER
                                 "http://127.0.0.1:1420/*",
#endif
                                 nullptr};
    WebKitUserScript* page_script =
        webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    WebKitUserScript* native_script = webkit_user_script_new_for_world(
        bindings.native.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, allow_list, nullptr);
    // The native half first: the page half's first call finds it listening.
    webkit_user_content_manager_add_script(content, native_script);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_script_unref(native_script);
    webkit_user_script_unref(page_script);

    // Under automation every window's view is drivable, not only the main one: the driver lists
    // each view made with this property as a window of its session.
    const bool automated = m_app.context().automation;
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_app.web_context(),
                                          "user-content-manager", content, "is-controlled-by-automation",
                                          automated ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    webkit_web_view_set_background_color(m_view, &background);
    WebKitSettings* view_settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);
    // Composited, the view hands the page its first animation frame about a second after its
    // first paint where no GPU draws (a virtual display, a remote session); the page starts
    // only after that frame. Its pages are documents, drawn as promptly without compositing.
    webkit_settings_set_hardware_acceleration_policy(view_settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    m_key_click_order = std::make_unique<KeyClickOrder>(m_window, m_view);

    g_signal_connect(m_view, "load-changed", G_CALLBACK(&GtkAppWindow::on_load_changed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkAppWindow::on_decide_policy), this);
    if (!m_settings.drag_drop_enabled) {
        // The page gets the HTML drag-and-drop events; the view itself never opens a dropped file.
        // A drop outside a drop zone would navigate the main frame, which on_load_changed refuses.
    }
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&GtkAppWindow::on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(&GtkAppWindow::on_destroy), this);
    g_signal_connect(m_window, "notify::is-active", G_CALLBACK(&GtkAppWindow::on_active_changed), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(&GtkAppWindow::on_window_state), this);

    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    webkit_web_view_load_uri(m_view, m_app.start_url(m_settings).c_str());
    if (m_settings.visible) gtk_widget_show_all(m_window);
}

GtkAppWindow::~GtkAppWindow() {
    if (!m_destroyed && m_window != nullptr) {
        m_destroyed = true;
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

void GtkAppWindow::show() {
    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
}
void GtkAppWindow::hide() {
    gtk_widget_hide(m_window);
}
void GtkAppWindow::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(m_window));
}
void GtkAppWindow::set_focus() {
    gtk_window_present(GTK_WINDOW(m_window));
}
void GtkAppWindow::close() {
    if (m_app.close_requested(m_settings.label)) gtk_widget_destroy(m_window);
}
bool GtkAppWindow::is_visible() const {
    return gtk_widget_get_visible(m_window);
}
bool GtkAppWindow::is_minimized() const {
    return m_minimized;
}

void GtkAppWindow::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    return window->m_app.close_requested(window->m_settings.label) ? FALSE : TRUE;
}

void GtkAppWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    window->m_destroyed = true;
    window->m_app.window_destroyed(window->m_settings.label);
}

gboolean GtkAppWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkAppWindow*>(self)->m_minimized =
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

gboolean GtkAppWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    // Only the native half reaches this handler; the top frame must still be on one of our pages.
    if (!window->m_app.is_own_page(webkit_web_view_get_uri(window->m_view))) return FALSE;
    if (!jsc_value_is_string(value)) return FALSE;
    gchar* text = jsc_value_to_string(value);
    auto call = wire::decode_call(text == nullptr ? "" : text, window->m_app.secret());
    g_free(text);
    const auto answer_now = [&](bool ok, const OrderedJson& answer) {
        const std::string reply_text = wire::encode_reply(ok, answer);
        JSCValue* result = reply_value(jsc_value_get_context(value), reply_text);
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        return TRUE;
    };
    if (!call) {
        spdlog::debug("refused a message in window {}: {}", window->m_settings.label, call.error().reason);
        if (call.error().for_page) return answer_now(false, call.error().reason);
        return FALSE;
    }

    if (call->follows) {
        // The bytes come as the body of a request to the address answered here; the call runs,
        // and is answered, once they are in.
        return answer_now(true, window->m_app.call_bodies().hold(window->m_settings.label, std::move(*call)));
    }

    // The responder answers once, and the hand-over frees what it held; a call never answered keeps
    // it, as its page keeps waiting.
    auto* held = new HeldReply(reply, value);
    GtkApp* app = &window->m_app;
    const std::string label = window->m_settings.label;
    // Encoded where the answer is given (possibly a worker thread); only the hand-over is on the main
    // thread.
    const auto deliver = [app, held, label](std::string reply_text) {
        app->post([app, held, label, reply_text = std::move(reply_text)]() mutable {
            auto* window = dynamic_cast<GtkAppWindow*>(app->window(label));
            HeldReply::answer(std::unique_ptr<HeldReply>(held),
                              window == nullptr ? nullptr : window->web_view(), std::move(reply_text));
            app->note_answer_sent();
        });
    };
    auto responder = std::make_shared<Responder>(
        [deliver](bool ok, OrderedJson answer) { deliver(wire::encode_reply(ok, answer)); },
        [deliver](std::string_view answer) { deliver(wire::encode_text_reply(answer)); });
    window->m_app.dispatch(Invocation{std::move(call->command), std::move(call->body),
                                      window->m_settings.label, std::move(responder)});
    return TRUE;
}

void GtkAppWindow::on_active_changed(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    const bool focused = gtk_window_is_active(GTK_WINDOW(window->m_window));
    window->m_app.emit_to(window->m_settings.label, "window-focus-changed", {{"focused", focused}});
}

void GtkAppWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) {
        // A new page starts: whatever the old one had running (requests, streams) is of no use now.
        window->m_app.page_gone(window->m_settings.label);
        // The main frame never leaves our own pages (a dropped file or a scripted navigation would).
        if (!window->m_app.is_own_page(uri)) {
            spdlog::debug("refused navigation of window {}", window->m_settings.label);
            webkit_web_view_stop_loading(view);
        }
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        if (window->m_app.is_own_page(uri)) {
            window->m_own_page_loaded = true;
        } else if (window->m_own_page_loaded) {
            // Whatever got past the decisions, the window does not stay on a page without its bindings.
            spdlog::warn("window {} left its page; loading it again", window->m_settings.label);
            GtkApp* app = &window->m_app;
            const std::string label = window->m_settings.label;
            const std::string start = app->start_url(window->m_settings);
            app->post([app, label, start] {
                if (auto* again = dynamic_cast<GtkAppWindow*>(app->window(label)))
                    webkit_web_view_load_uri(again->web_view(), start.c_str());
            });
        }
    }
}

namespace {

// Whether the top document, or a document of ours framed in it, holds a frame with inline content.
constexpr const char* inline_frame_probe = R"JS((function () {
  const holds = (doc) => {
    if (doc.querySelector('iframe[srcdoc], frame[srcdoc]')) return true;
    for (const frame of doc.querySelectorAll('iframe, frame')) {
      let inner = null;
      try { inner = frame.contentDocument; } catch (error) { inner = null; }
      if (inner && holds(inner)) return true;
    }
    return false;
  };
  return holds(document);
})())JS";

void on_inline_frame_probe(GObject* source, GAsyncResult* result, gpointer data) {
    auto* decision = static_cast<WebKitPolicyDecision*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const bool allowed = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    if (allowed) {
        webkit_policy_decision_use(decision);
    } else {
        spdlog::debug("refused a navigation to an inline document without a frame for it");
        webkit_policy_decision_ignore(decision);
    }
    g_object_unref(decision);
}

}  // namespace

gboolean GtkAppWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        hand_new_window_to_default_handler(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        switch (judge_navigation(uri == nullptr ? "" : uri, window->m_own_page_loaded)) {
            case NavigationVerdict::allow:
                return FALSE;
            case NavigationVerdict::refuse:
                spdlog::debug("refused a navigation of window {} to {}", window->m_settings.label, uri);
                webkit_policy_decision_ignore(decision);
                return TRUE;
            case NavigationVerdict::allow_for_inline_frame:
                // Decided once the top document has been asked; the decision waits until then.
                g_object_ref(decision);
                webkit_web_view_evaluate_javascript(view, inline_frame_probe, -1, bridge_world, nullptr,
                                                    nullptr, on_inline_frame_probe, decision);
                return TRUE;
        }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
            WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
            if (!window->m_app.is_own_page(webkit_uri_request_get_uri(request))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
    }
    return FALSE;
}

}  // namespace framework::gtk
