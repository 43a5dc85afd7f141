#pragma once
// GTK/WebKit implementation of the application. Only framework sources include this header.

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/application.hpp"
#include "framework/call_bodies.hpp"
#include "framework/facility.hpp"
#include "framework/gtk/key_click_order.hpp"

namespace framework::gtk {

class GtkApp;

/// One window: a GtkWindow holding a web view.
class GtkAppWindow final : public Window {
  public:
    GtkAppWindow(GtkApp& app, WindowSettings settings);
    ~GtkAppWindow() override;

    const std::string& label() const override { return m_settings.label; }
    void show() override;
    void hide() override;
    void unminimize() override;
    void set_focus() override;
    void close() override;
    bool is_visible() const override;
    bool is_minimized() const override;

    WebKitWebView* web_view() const { return m_view; }
    GtkWidget* widget() const { return m_window; }
    /// Keeps clicks on the view behind the keys typed before them.
    KeyClickOrder& key_click_order() { return *m_key_click_order; }
    /// Runs a script in the top frame of the page.
    void evaluate(const std::string& script);

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_active_changed(GObject*, GParamSpec*, gpointer self);

    GtkApp& m_app;
    WindowSettings m_settings;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::unique_ptr<KeyClickOrder> m_key_click_order;
    bool m_minimized = false;
    bool m_destroyed = false;
    /// Set once the main frame has shown a page of ours; from then on it may not leave them.
    bool m_own_page_loaded = false;
};

class GtkApp final : public Application {
  public:
    explicit GtkApp(AppContext context);
    ~GtkApp() override;

    int run() override;
    void post(std::function<void()> task) override;
    void request_exit(int code) override;
    void set_setup_hook(std::function<void(Application&)> hook) override { m_setup_hook = std::move(hook); }
    void set_run_event_listener(std::function<void(Application&, RunEvent)> listener) override {
        m_run_listener = std::move(listener);
    }
    void set_close_listener(std::function<void(Application&, CloseRequest&)> listener) override {
        m_close_listener = std::move(listener);
    }
    void set_command_handler(CommandHandler handler) override { m_command_handler = std::move(handler); }
    void set_call_body_sink_opener(CallBodySinkOpener opener) override { m_sink_opener = std::move(opener); }
    FacilityRegistry& facilities() override { return m_facilities; }
    const AppContext& context() const override { return m_context; }
    Window* window(std::string_view label) override;
    common::result<Window*> create_window(const WindowSettings& settings) override;
    void emit(const std::string& event, OrderedJson payload) override;
    void emit_to(const std::string& label, const std::string& event, OrderedJson payload) override;

    // Used by the windows.
    WebKitWebContext* web_context() const { return m_web_context; }
    const std::string& secret() const { return m_secret; }
    /// Whether `uri` is one of our own pages (the asset origin, or the dev server in a dev build).
    bool is_own_page(const char* uri) const;
    std::string start_url(const WindowSettings& settings) const;
    void dispatch(Invocation invocation);
    /// Returns true when the close should go ahead.
    bool close_requested(const std::string& label);
    void window_destroyed(const std::string& label);
    /// Tells the facilities that the page of window `label` went away (reload, navigation, close).
    void page_gone(const std::string& label);
    WebKitWebView* automation_view() const;
    /// Logs, once, how long after process start the first answer went back to a page.
    void note_answer_sent();
    /// The calls whose bytes follow their message (main thread only).
    CallBodies& call_bodies() { return m_call_bodies; }

    // Event listeners per window, kept by the event facility.
    int add_listener(const std::string& label, const std::string& event);
    void remove_listener(const std::string& label, int event_id);

  private:
    void deliver(const std::string& label, const std::string& event, const OrderedJson& payload);
    void finish_exit();
    /// Every event of the display, before GTK: a window may hold input back for a while.
    static void on_display_event(GdkEvent* event, gpointer self);
    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
    /// Answers a request of the reserved body path: a facility's body as a stream, or 404.
    void serve_body(WebKitURISchemeRequest* request, std::string_view path);
    /// Takes the bytes of a call that waits for them, runs the call and answers it in the response.
    void serve_call_body(WebKitURISchemeRequest* request, const BodyRequest& target);
    /// After a piece of a call's body was read into `feed`: asks for the next piece, or ends the call.
    void end_call_body_piece(WebKitURISchemeRequest* request, const BodyRequest& target,
                             const std::shared_ptr<BodyFeed>& feed, bool read);
    /// Answers the request that carried a call's bytes with the call's answer, on the main thread.
    void answer_call_body(WebKitURISchemeRequest* held, std::string reply_text);
    /// The label of the window whose view this is, while it shows one of our pages.
    std::optional<std::string> own_page_label(WebKitWebView* view) const;

    AppContext m_context;
    std::string m_secret;
    WebKitWebContext* m_web_context = nullptr;
    std::map<std::string, std::unique_ptr<GtkAppWindow>, std::less<>> m_windows;
    FacilityRegistry m_facilities;
    CallBodies m_call_bodies;
    CommandHandler m_command_handler;
    CallBodySinkOpener m_sink_opener;
    std::function<void(Application&)> m_setup_hook;
    std::function<void(Application&, RunEvent)> m_run_listener;
    std::function<void(Application&, CloseRequest&)> m_close_listener;
    std::atomic<bool> m_exiting{false};
    int m_exit_code = 0;
    bool m_running = false;
    bool m_first_answer_logged = false;
    struct Listener {
        std::string label;
        std::string event;
    };
    std::map<int, Listener> m_listeners;  // main thread only
    int m_next_listener = 1;
};

}  // namespace framework::gtk
