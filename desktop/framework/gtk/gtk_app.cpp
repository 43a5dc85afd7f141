/*
 * Runs the application on GTK and WebKit: it opens the windows, serves the tarnwick scheme to
 * their pages, routes calls to facilities or the command handler and sends events back. Scheme
 * requests enter at serve_asset, which answers from the asset table or passes the reserved path to
 * serve_body; bytes for a waiting call go on through serve_call_body to a sink or to dispatch.
 * Windows, listeners and waiting calls are shared without locks, so work from other threads has to
 * come through post, which queues it for the GTK main loop.
 */
#include "framework/gtk/gtk_app.hpp"

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "framework/body_collector.hpp"
#include "framework/body_path.hpp"
#include "framework/bridge_script.hpp"
#include "framework/facilities/core_facilities.hpp"
#include "framework/facilities/page_facilities.hpp"
#include "framework/gtk/body_stream.hpp"
#include "framework/gtk/request_body.hpp"
#include "framework/ipc_wire.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_clock.hpp"

namespace framework {

// GTK has to be initialised before GtkApp is constructed, as the constructor already installs a
// GDK event handler and sets the default icon. The asset table is checked here because serve_asset
// uses the pointer without a test.
common::result<std::unique_ptr<Application>> Application::create(AppContext context) {
    if (!gtk_init_check(nullptr, nullptr)) return common::fail("cannot open the display");
    if (context.assets == nullptr) return common::fail("the application context has no asset table");
    return std::unique_ptr<Application>(std::make_unique<gtk::GtkApp>(std::move(context)));
}

}  // namespace framework

namespace framework::gtk {

namespace {

constexpr std::string_view own_origin = "tarnwick://app/";
constexpr std::string_view dev_origin = "http://127.0.0.1:1420/";

#ifdef TARNWICK_DEV_SERVER
constexpr bool dev_build = true;
#else
constexpr bool dev_build = false;
#endif

// The origin our pages run on, as their requests name it.
const char* page_origin() {
    // No trailing slash here, unlike the constants above: an Origin header carries none, and
    // serve_body compares the whole value.
    return dev_build ? "http://127.0.0.1:1420" : "tarnwick://app";
}

// An answer of the app's scheme without a body (404 for anything the reserved path does not give out).
void finish_empty(WebKitURISchemeRequest* request, int status, const char* reason) {
    GInputStream* stream = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_status(response, status, reason);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // In a dev build the page is of another origin than the scheme, so without this header even an
    // empty answer would reach its script as a failed fetch instead of a status.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", page_origin());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_not_found(WebKitURISchemeRequest* request) {
    finish_empty(request, 404, "Not Found");
}

// The bytes of a call whose command takes them whole, collected as they come; handed to `out` at
// the end.
class CollectingSink final : public CallBodySink {
  public:
    CollectingSink(std::uint64_t count, std::shared_ptr<std::vector<std::uint8_t>> out)
        : m_body(count), m_out(std::move(out)) {}
    common::status write(std::span<const std::uint8_t> bytes) override {
        const auto room = m_body.room(bytes.size());
        // The feed passes no byte past the count, so only a room that could not be had is short.
        if (room.size() != bytes.size()) return common::fail("the bytes of the call do not fit in memory");
        std::memcpy(room.data(), bytes.data(), bytes.size());
        m_body.keep(bytes.size());
        return {};
    }
    // The shared vector stays empty until this runs, so end_call_body_piece has to finish the feed
    // before it takes the bytes. The null value only signals success; the real answer comes from
    // the command run afterwards.
    common::result<OrderedJson> finish() override {
        *m_out = m_body.take();
        return nullptr;
    }

  private:
    BodyCollector m_body;
    std::shared_ptr<std::vector<std::uint8_t>> m_out;
};

// An answer of the app's scheme holding `text` as JSON.
void finish_json(WebKitURISchemeRequest* request, std::string text) {
    // The text moves to the heap and the GBytes deletes it through the free function, so the
    // stream can read it after this function returns without a second copy. The free function gets
    // the string object, not its character data.
    auto* body = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", page_origin());
    soup_message_headers_append(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The program's own folder in the local app data folder, named by the identifier.
std::filesystem::path local_data_root(const std::string& identifier) {
    // Without a local data folder the temporary folder serves as the base, still with one
    // subfolder per identifier.
    auto base = platform::local_app_data_dir();
    return base ? *base / identifier : platform::temp_dir() / identifier;
}

WebKitWebsiteDataManager* make_data_manager(const std::string& identifier) {
    // The web view's storage lives under the program's local data folder.
    const std::filesystem::path root = local_data_root(identifier);
    const std::string data = (root / "webview" / "data").string();
    const std::string cache = (root / "webview" / "cache").string();
    return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    // The automation session gets the view of the existing main window instead of a new one, or
    // null while no window has the label "main".
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                         return static_cast<GtkApp*>(data)->automation_view();
                     }),
                     app);
}

}  // namespace

namespace {

// The launch secret. A run started for automation may be given one, so that a test can hand the
// true secret to a page that must still be refused; any other run draws its own.
std::string launch_secret(bool automation) {
    // The variable is read in automation runs only. A value shorter than 32 bytes is passed over
    // silently and a fresh secret is drawn, as if none had been given.
    const char* given = automation ? std::getenv("TARNWICK_AUTOMATION_LAUNCH_SECRET") : nullptr;
    if (given != nullptr && std::string_view(given).size() >= 32) return given;
    return make_launch_secret();
}

}  // namespace

// m_context is declared before m_secret and so is initialised first; launch_secret can therefore
// read the automation flag from the member after the argument was moved away.
GtkApp::GtkApp(AppContext context)
    : m_context(std::move(context)), m_secret(launch_secret(m_context.automation)) {
    WebKitWebsiteDataManager* data_manager = make_data_manager(m_context.identifier);
    m_web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    webkit_web_context_register_uri_scheme(m_web_context, "tarnwick", &GtkApp::serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tarnwick");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tarnwick");
    // Only pages of the scheme itself may load from it: a framed page of another origin cannot
    // even ask for an asset or a body of the reserved path. (The development server's pages are
    // of another origin, so that build leaves this out.)
    if (!dev_build) webkit_security_manager_register_uri_scheme_as_display_isolated(security, "tarnwick");

    // This replaces GTK's own handler, so on_display_event must pass on whatever no window takes,
    // or the widgets would get no events at all.
    gdk_event_handler_set(&GtkApp::on_display_event, this, nullptr);

    if (m_context.automation) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    if (!m_context.icon_rgba.empty()) {
        // Static bytes are not copied: the icon reads the pixels straight from the memory of
        // icon_rgba, which must stay in place while the icon is used. A row takes four bytes per
        // pixel, so an icon 32 pixels wide has rows of 128 bytes.
        GBytes* bytes = g_bytes_new_static(m_context.icon_rgba.data(), m_context.icon_rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, m_context.icon_width,
                                                    m_context.icon_height, m_context.icon_width * 4);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }

    register_core_facilities(m_facilities);
    // The permission table decides which window reaches which of these.
    register_page_facilities(m_facilities, m_context.product_name,
                             {local_data_root(m_context.identifier) / "fs" / "written-folders"});
}

GtkApp::~GtkApp() {
    // Plain GTK handling comes back first, because on_display_event would otherwise walk the
    // windows of an object being destroyed. The windows go before our reference to the web context
    // their views are made from.
    gdk_event_handler_set(
        +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
    m_windows.clear();
    if (m_web_context != nullptr) g_object_unref(m_web_context);
}

void GtkApp::on_display_event(GdkEvent* event, gpointer self) {
    for (const auto& [label, window] : static_cast<GtkApp*>(self)->m_windows) {
        // The first window that takes the event ends the walk, and GTK does not see the event in
        // this round.
        if (window->key_click_order().take(event)) return;
    }
    gtk_main_do_event(event);
}

void GtkApp::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only the origin tarnwick://app is ours; other hosts of the scheme get nothing.
    const bool our_host = uri != nullptr && std::string_view(uri).substr(0, own_origin.size()) == own_origin;
    // The reserved path is tested before the asset table, so an asset under that prefix can never
    // be served in place of a body.
    if (our_host && path != nullptr &&
        std::string_view(path).substr(0, body_path_prefix.size()) == body_path_prefix) {
        app->serve_body(request, path);
        return;
    }
    std::optional<AssetResponse> asset;
    if (our_host && path != nullptr) asset = app->m_context.assets->serve(path);

    GInputStream* stream = nullptr;
    WebKitURISchemeResponse* response = nullptr;
    if (asset) {
        auto* body = new std::string(std::move(asset->body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
        const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        response = webkit_uri_scheme_response_new(stream, length);
        webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, "OK");
    } else {
        stream = g_memory_input_stream_new();
        response = webkit_uri_scheme_response_new(stream, 0);
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "tarnwick://app");
    if (asset) soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

std::optional<std::string> GtkApp::own_page_label(WebKitWebView* view) const {
    // The address is checked at the time of the request: a view of ours that has moved on to a
    // foreign page gets no label, just like a view that belongs to no window.
    for (const auto& [label, window] : m_windows) {
        if (window->web_view() == view) {
            if (!is_own_page(webkit_web_view_get_uri(view))) return std::nullopt;
            return label;
        }
    }
    return std::nullopt;
}

void GtkApp::serve_body(WebKitURISchemeRequest* request, std::string_view path) {
    // Our own windows' pages only, as for the bridge; a request that names another origin is not
    // from one of them.
    const auto label = own_page_label(webkit_uri_scheme_request_get_web_view(request));
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = asked == nullptr ? nullptr : soup_message_headers_get_one(asked, "Origin");
    const auto address = parse_body_path(path);
    // A request without an Origin header passes, since browsers leave it out of same-origin GET
    // requests. A foreign page, another origin and an address that does not parse all get the same
    // 404.
    if (!label || (origin != nullptr && std::string_view(origin) != page_origin()) || !address) {
        return finish_not_found(request);
    }
    const BodyRequest body_request{*label, address->id, address->token};
    const std::string method = webkit_uri_scheme_request_get_http_method(request) != nullptr
                                   ? webkit_uri_scheme_request_get_http_method(request)
                                   : "GET";
    // This name is taken before the registry is asked, so a facility registered under it could not
    // be reached through the body path.
    if (address->facility == CallBodies::path_name) {
        if (method != "POST") return finish_not_found(request);
        return serve_call_body(request, body_request);
    }
    const Facility* facility = m_facilities.find(address->facility);
    if (facility == nullptr) return finish_not_found(request);

    if (method == "GET" && facility->bodies.open_response) {
        int fds[2];
        // Close-on-exec matters for the write end: a child process that inherited it would keep
        // the pipe open, and the page would wait for an end that does not come.
        if (::pipe2(fds, O_CLOEXEC) != 0) return finish_not_found(request);
        // A larger pipe takes a whole receive buffer of the transfer at once.
        ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        auto outcome = std::make_shared<BodyOutcome>();
        // On success the write end belongs to the facility: nothing here closes it, and the page's
        // read ends only once it is closed. On refusal both ends are closed here, so a facility
        // that returns false must leave the descriptor open.
        if (!facility->bodies.open_response(body_request, fds[1], outcome)) {
            ::close(fds[0]);
            ::close(fds[1]);
            return finish_not_found(request);
        }
        GInputStream* stream = body_stream_new(fds[0], std::move(outcome));
        // The length of -1 stands for unknown, so the page cannot notice a short body by counting.
        // The end of the stream is the only sign, which is why the outcome travels with it.
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", page_origin());
        soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        return;
    }
    // No facility takes a request body here: the page knows these addresses, and its body is never
    // read (see `read_request_body`).
    finish_not_found(request);
}

void GtkApp::answer_call_body(WebKitURISchemeRequest* held, std::string reply_text) {
    // Takes over one reference to the request, which the caller must have added, and drops it
    // after the answer. Going through post lets a responder call this from any thread, and the
    // answer is never given inside the caller's own stack.
    post([this, held, reply_text = std::move(reply_text)]() mutable {
        finish_json(held, std::move(reply_text));
        g_object_unref(held);
        note_answer_sent();
    });
}

void GtkApp::serve_call_body(WebKitURISchemeRequest* request, const BodyRequest& target) {
    // Both lookups use the same window, id and token, and the test below reads progress only after
    // a waiting call was found, so it relies on the two existing together.
    const wire::Call* waiting = m_call_bodies.waiting_call(target.window_label, target.id, target.token);
    CallBodies::Progress* progress = m_call_bodies.progress(target.window_label, target.id, target.token);
    // The pieces of a body come one after another, never beside each other.
    if (waiting == nullptr || !waiting->follows || progress->reading) return finish_not_found(request);
    // The first piece builds the feed; later requests for the same call find it in the progress
    // entry and continue where the last one stopped.
    if (!progress->feed) {
        const std::uint64_t expected = waiting->follows->size;
        std::unique_ptr<CallBodySink> sink;
        if (m_sink_opener) {
            // A command that writes its bytes out as they arrive takes them here, never whole.
            auto opened = m_sink_opener(CallBodyTarget{waiting->command, waiting->follows->member,
                                                       waiting->body, target.window_label});
            // A refusal by the opener ends the call before any byte is read. It goes back as an
            // error reply in a 200 response, so the page gets the message, where a 404 would carry
            // none.
            if (!opened) {
                m_call_bodies.take(target.window_label, target.id, target.token);
                return answer_call_body(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                        wire::encode_reply(false, opened.error()));
            }
            sink = std::move(*opened);
        }
        // An opener that succeeds with a null sink, or no opener at all, means the command wants
        // its bytes whole. The collected pointer set here later tells end_call_body_piece which
        // kind of call it has.
        if (!sink) {
            progress->collected = std::make_shared<std::vector<std::uint8_t>>();
            sink = std::make_unique<CollectingSink>(expected, progress->collected);
        }
        progress->feed = std::make_shared<BodyFeed>(expected, std::move(sink));
    }
    // Set before the read starts, so that a second request for this call gets a 404 until
    // end_call_body_piece clears it.
    progress->reading = true;
    auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    // The extra reference keeps the request alive until the callback has run. The callback also
    // holds the feed, both to keep it alive and to recognise by identity whether the call is still
    // the same one.
    read_request_piece(request, progress->feed, [this, held, target, feed = progress->feed](bool read) {
        end_call_body_piece(held, target, feed, read);
        g_object_unref(held);
    });
}

void GtkApp::end_call_body_piece(WebKitURISchemeRequest* request, const BodyRequest& target,
                                 const std::shared_ptr<BodyFeed>& feed, bool read) {
    CallBodies::Progress* progress = m_call_bodies.progress(target.window_label, target.id, target.token);
    // The call went meanwhile (its page went away, or later calls took its place): what came of
    // it goes with the feed.
    if (progress == nullptr || progress->feed != feed) return finish_not_found(request);
    progress->reading = false;
    // 202 asks the page for the next piece. With 10 bytes expected and pieces of 4, 4 and 2, the
    // first two get 202 and the third is answered with the result of the call. A failed read or a
    // feed that takes no more goes on to the end below.
    if (read && feed->taking() && !feed->whole()) return finish_empty(request, 202, "Accepted");
    // Taken out of the entry now, because the entry is given up further down and progress must not
    // be used after that.
    auto collected = std::move(progress->collected);
    std::optional<wire::Call> call;
    if (collected) {
        // finish is told whether the read broke off. Only a successful finish has filled the
        // collected vector, so the call is completed after it and not before.
        auto answer = feed->finish(!read);
        if (answer && *answer)
            call =
                m_call_bodies.complete(target.window_label, target.id, target.token, std::move(*collected));
    } else {
        // A streaming command has already consumed its bytes, so dispatch is not involved: what
        // the sink returns from finish is the answer to the call, success or error.
        m_call_bodies.take(target.window_label, target.id, target.token);
        auto answer = feed->finish(!read);
        if (answer) {
            return answer_call_body(
                WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                *answer ? wire::encode_reply(true, **answer) : wire::encode_reply(false, answer->error()));
        }
    }
    // Reached when the body broke off, the collecting failed or the sink gave no answer. The call
    // is dropped so that it does not wait for more bytes.
    if (!call) {
        m_call_bodies.take(target.window_label, target.id, target.token);
        return finish_not_found(request);
    }
    // The answer of the call is the response to its last piece, given on the main thread.
    auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    const auto deliver = [this, held](std::string reply_text) {
        answer_call_body(held, std::move(reply_text));
    };
    // The first callback encodes a JSON value, the second wraps an answer that is already text.
    auto responder = std::make_shared<Responder>(
        [deliver](bool ok, OrderedJson answer) { deliver(wire::encode_reply(ok, answer)); },
        [deliver](std::string_view answer) { deliver(wire::encode_text_reply(answer)); });
    dispatch(Invocation{std::move(call->command), std::move(call->body), target.window_label,
                        std::move(responder)});
}

bool GtkApp::is_own_page(const char* uri) const {
    // A view that has not loaded anything yet has no address and does not count as ours.
    if (uri == nullptr) return false;
    const std::string_view text(uri);
    if (text.substr(0, own_origin.size()) == own_origin) return true;
    return dev_build && text.substr(0, dev_origin.size()) == dev_origin;
}

std::string GtkApp::start_url(const WindowSettings& settings) const {
    std::string page = settings.url;
    if (!page.empty() && page.front() == '/') page.erase(0, 1);
    return std::string(dev_build ? dev_origin : own_origin) + page;
}

void GtkApp::note_answer_sent() {
    if (m_first_answer_logged) return;
    m_first_answer_logged = true;
    if (auto elapsed = platform::milliseconds_since_process_start()) {
        spdlog::info("first IPC answer after {} ms", *elapsed);
    }
}

WebKitWebView* GtkApp::automation_view() const {
    auto it = m_windows.find(std::string_view("main"));
    if (it == m_windows.end()) return nullptr;
    return it->second->web_view();
}

int GtkApp::run() {
    m_running = true;
    for (const auto& settings : m_context.windows) {
        // A window that fails is logged and the others are still created. All of them exist before
        // the setup hook runs, so the hook can look them up by label.
        if (auto created = create_window(settings); !created) {
            spdlog::error("failed to create window {}: {}", settings.label, created.error());
        }
    }
    if (m_setup_hook) m_setup_hook(*this);
    if (m_run_listener) m_run_listener(*this, RunEvent::ready);
    // An exit task may already have run if a hook or listener turned the main loop itself. There
    // was no gtk_main to quit then, and entering it now would leave nothing to end it.
    if (!m_exiting.load()) gtk_main();
    return m_exit_code;
}

void GtkApp::post(std::function<void()> task) {
    // GLib carries a single pointer, so the task is boxed on the heap. The destroy function
    // deletes the box, also when the source is removed without having run. The default priority
    // keeps tasks from waiting behind all other events, as the usual idle priority would.
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkApp::request_exit(int code) {
    post([this, code] {
        // The first request wins: after request_exit(3) a later request_exit(0) changes nothing
        // and run returns 3. The listener hears exit_requested first and then exit, each once.
        if (m_exiting.exchange(true)) return;
        m_exit_code = code;
        if (m_run_listener) m_run_listener(*this, RunEvent::exit_requested);
        finish_exit();
    });
}

void GtkApp::finish_exit() {
    if (m_run_listener) m_run_listener(*this, RunEvent::exit);
    // Quitting is valid only inside a running main loop; when the exit comes earlier, run sees
    // m_exiting and does not start one.
    if (gtk_main_level() > 0) gtk_main_quit();
}

Window* GtkApp::window(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

common::result<Window*> GtkApp::create_window(const WindowSettings& settings) {
    if (m_windows.count(settings.label))
        return common::fail(fmt::format("a window labelled {} exists", settings.label));
    auto window = std::make_unique<GtkAppWindow>(*this, settings);
    Window* raw = window.get();
    // Until this line the window cannot be found by its label, so lookups made while it is being
    // constructed miss it. The map owns it; the returned pointer is good until window_destroyed
    // takes the window out.
    m_windows.emplace(settings.label, std::move(window));
    return raw;
}

void GtkApp::emit(const std::string& event, OrderedJson payload) {
    // The windows are listed when the task runs, not when emit is called: one created in between
    // gets the event, one closed in between does not.
    post([this, event, payload = std::move(payload)] {
        for (const auto& [label, window] : m_windows) deliver(label, event, payload);
    });
}

void GtkApp::emit_to(const std::string& label, const std::string& event, OrderedJson payload) {
    post([this, label, event, payload = std::move(payload)] { deliver(label, event, payload); });
}

void GtkApp::deliver(const std::string& label, const std::string& event, const OrderedJson& payload) {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return;
    // One script per window is enough however many of its listeners match, so this is a flag and
    // not a count.
    bool listening = false;
    for (const auto& [id, listener] : m_listeners) {
        if (listener.label == label && listener.event == event) listening = true;
    }
    if (!listening) return;
    const OrderedJson message{{"event", event}, {"payload", payload}};
    // The guard in the script makes it do nothing on a page where the bridge object is not there.
    // The message is put in as a JSON literal, so the page needs no parsing step.
    it->second->evaluate("window.__TARNWICK_IPC__ && window.__TARNWICK_IPC__.__deliver(" + message.dump() +
                         ");");
}

int GtkApp::add_listener(const std::string& label, const std::string& event) {
    // Ids only count up and are not handed out again, so an old id kept by a page cannot hit a
    // newer listener.
    const int id = m_next_listener++;
    m_listeners.emplace(id, Listener{label, event});
    return id;
}

void GtkApp::remove_listener(const std::string& label, int event_id) {
    auto it = m_listeners.find(event_id);
    // The label has to match, so one window cannot remove a listener of another by guessing its
    // number. An unknown id is ignored.
    if (it != m_listeners.end() && it->second.label == label) m_listeners.erase(it);
}

void GtkApp::dispatch(Invocation invocation) {
    constexpr std::string_view plugin_prefix = "plugin:";
    const std::string& name = invocation.command;
    if (name.rfind(plugin_prefix, 0) == 0) {
        const std::string_view facility_name = facility_of(name);
        const Facility* facility = m_facilities.find(facility_name);
        // Permissions are checked before it is known whether the facility or the command exists,
        // so the check must accept a null facility, and a refused window gets the refusal and not
        // a "not found".
        if (auto allowed = check_facility_call(m_context.permissions, invocation.window_label, name,
                                               invocation.body, facility);
            !allowed) {
            invocation.responder->reject(allowed.error());
            return;
        }
        // In "plugin:event|listen" the bar is at index 12 and the command is "listen". Without a
        // bar the command is empty, and the call ends as not found unless a facility has
        // registered an empty name.
        const auto bar = name.find('|');
        const std::string command = bar == std::string::npos ? std::string() : name.substr(bar + 1);
        if (facility != nullptr) {
            auto it = facility->commands.find(command);
            if (it != facility->commands.end()) {
                // The call shares the responder, so a facility may keep it and answer after
                // dispatch has returned.
                FacilityCall call{
                    *this, command, std::move(invocation.body), invocation.window_label, invocation.responder,
                    name};
                run_guarded(name, *invocation.responder, [&] { it->second(call); });
                return;
            }
        }
        invocation.responder->reject(fmt::format("Command {} not found", name));
        return;
    }
    if (m_command_handler) {
        // The responder is copied before the handler gets the invocation, so the call can still be
        // answered when the handler returns false.
        auto responder = invocation.responder;
        if (m_command_handler(invocation)) return;
        responder->reject(fmt::format("Command {} not found", name));
        return;
    }
    invocation.responder->reject(fmt::format("Command {} not found", name));
}

void GtkApp::page_gone(const std::string& label) {
    // Waiting calls go first. A piece still being read then finds no progress entry in
    // end_call_body_piece and is answered with 404.
    m_call_bodies.drop_window(label);
    m_facilities.for_each([&](const Facility& facility) {
        if (facility.page_gone) facility.page_gone(label);
    });
}

bool GtkApp::close_requested(const std::string& label) {
    if (!m_close_listener) return true;
    // The decision is read as soon as the listener returns, so it has to set prevented during the
    // call and not later.
    CloseRequest request{label};
    m_close_listener(*this, request);
    return !request.prevented;
}

void GtkApp::window_destroyed(const std::string& label) {
    // Destroying the widget happens inside a GTK callback of the window: release it afterwards.
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return;
    // The window leaves the map before the facilities are told, so a lookup by label during
    // page_gone no longer finds it. The local pointer keeps the object alive meanwhile, and with
    // it a label that refers to the window's own string.
    std::unique_ptr<GtkAppWindow> gone = std::move(it->second);
    m_windows.erase(it);
    page_gone(label);
    for (auto l = m_listeners.begin(); l != m_listeners.end();) {
        l = l->second.label == label ? m_listeners.erase(l) : std::next(l);
    }
    // The empty task exists only to hold the window until the main loop runs it. std::function
    // needs a copyable capture, so the unique pointer becomes a shared one.
    post([gone = std::shared_ptr<GtkAppWindow>(std::move(gone))] {});
    // With a close listener set, losing the last window does not end the program; the exit then
    // has to be requested elsewhere.
    if (m_windows.empty() && !m_close_listener) request_exit(0);
}

}  // namespace framework::gtk
