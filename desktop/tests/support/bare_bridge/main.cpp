// The bridge benchmark's anchors (scripts/bench-bridge): a bare web view whose page makes round
// trips to a script-message handler that answers at once, and the same with the steps of the
// shell's bridge added one at a time, so that each step's share of a call is measured rather
// than guessed. The benchmark gives the loop that times the calls (the one it runs in the shell),
// with `args[0]` the number of calls; the tool prints the figure it returns, and ends.
//
//   bare_bridge --loop SCRIPT [--calls N] [--idle] [--world] [--wire] [--bindings] [--listing PATH]
//
//   (nothing)  the page posts a short text, the handler answers it at once (the bare handler)
//   --idle     the answer is given from an idle source of the main loop, as the shell hands over
//              every answer, the handler having kept the reply and its context
//   --world    the handler lives in an isolated world: the page hands each call there and gets the
//              answer back through events on the document, the call and the answer as JSON text
//              made and read on the way, as the shell's bindings do
//   --wire     the handler reads the call as the shell does (the envelope with its launch secret)
//              and writes the reply in the shell's form
//   --bindings the shell's own bindings (both halves, web/src/ipc/bridge.ts) in place of the small
//              ones of --world, with --wire: `call()` is the page's `invoke` of the shell's call
//   --listing  each call is answered at once with the folder PATH read there and then, in the text
//              the shell's compact listing has: a plain directory read along the bridge's path
#include <dirent.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/bridge_script.hpp"
#include "framework/ipc_wire.hpp"

namespace {

bool idle = false;
bool world = false;
bool wire_form = false;
bool bindings = false;
std::string listing;
int calls = 2000;
std::string loop;
int exit_code = 1;
const char* const secret = "0123456789abcdef0123456789abcdef";
const char* const world_name = "bare-bridge";

// The page's loop around the benchmark's own (`--loop`): it calls `call()` for each round trip
// and returns the figure, which is printed.
std::string page_script() {
    std::string post = bindings ? R"(window.__TARNWICK_IPC__.invoke('plugin:app|version'))"
                       : world  ? R"(new Promise((resolve) => {
        const id = next++;
        waiting.set(id, resolve);
        document.dispatchEvent(new CustomEvent('bare-call', { detail: { id, c: 'plugin:app|version', k: 'json', b: {} } }));
      }).then((text) => JSON.parse(text)))"
                                : R"(window.webkit.messageHandlers.ipc.postMessage('x'))";
    return R"JS((async () => {
  const waiting = new Map();
  let next = 1;
  document.addEventListener('bare-reply', (event) => {
    const resolve = waiting.get(event.detail.id);
    waiting.delete(event.detail.id);
    resolve(event.detail.text);
  });
  const call = () => )JS" +
           post + R"JS(;
  const args = [)JS" +
           std::to_string(calls) + R"JS(];
  const figure = await (async () => {
)JS" + loop +
           R"JS(
  })();
  window.webkit.messageHandlers.done.postMessage(String(figure));
})();)JS";
}

// The isolated world's half: the call as the shell's bindings wrap it, posted, the reply handed back.
std::string world_script() {
    return std::string(R"JS(document.addEventListener('bare-call', (event) => {
  const call = event.detail;
  const text = JSON.stringify({ s: ')JS") +
           secret + R"JS(', c: String(call.c), k: call.k, b: call.b });
  Promise.resolve(window.webkit.messageHandlers.ipc.postMessage(text)).then((answer) =>
    document.dispatchEvent(new CustomEvent('bare-reply', { detail: { id: call.id, text: String(answer) } })));
});)JS";
}

// The folder read as it is asked for, into the listing's compact text (a kind letter, the name,
// "/"), answered as the shell answers it.
std::string listing_reply() {
    std::string text;
    DIR* folder = ::opendir(listing.c_str());
    if (folder == nullptr) return framework::wire::encode_reply(false, "the folder cannot be read");
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const unsigned char type = entry->d_type;
        text += type == DT_DIR ? 'd' : type == DT_REG ? 'f' : type == DT_LNK ? 'l' : 'o';
        text += name;
        text += '/';
    }
    ::closedir(folder);
    std::string reply = R"({"ok":true,"v":)";
    framework::wire::append_json_string(reply, text);
    return reply + "}";
}

std::string answer_to(JSCValue* value) {
    if (!listing.empty()) return listing_reply();
    if (!wire_form) return "{\"ok\":true,\"v\":\"1.0\"}";
    gchar* text = jsc_value_to_string(value);
    auto call = framework::wire::decode_call(text == nullptr ? "" : text, secret);
    g_free(text);
    if (!call) return framework::wire::encode_reply(false, call.error().reason);
    return framework::wire::encode_reply(true, "1.0");
}

struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
};

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    std::string text = answer_to(value);
    if (!idle) {
        GBytes* bytes = g_bytes_new_static(text.data(), text.size());
        JSCValue* result = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        return TRUE;
    }
    auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), std::move(text)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* given = static_cast<Pending*>(data);
            JSCValue* result = jsc_value_new_string(given->context, given->text.c_str());
            webkit_script_message_reply_return_value(given->reply, result);
            g_object_unref(result);
            g_object_unref(given->context);
            webkit_script_message_reply_unref(given->reply);
            delete given;
            return G_SOURCE_REMOVE;
        },
        pending, nullptr);
    return TRUE;
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::printf("%s\n", text);
    std::fflush(stdout);
    g_free(text);
    exit_code = 0;
    gtk_main_quit();
}

gboolean give_up(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idle") == 0) {
            idle = true;
        } else if (std::strcmp(argv[i], "--world") == 0) {
            world = true;
        } else if (std::strcmp(argv[i], "--wire") == 0) {
            wire_form = true;
        } else if (std::strcmp(argv[i], "--bindings") == 0) {
            bindings = true;
            world = true;
            wire_form = true;
        } else if (std::strcmp(argv[i], "--listing") == 0 && i + 1 < argc) {
            listing = argv[++i];
        } else if (std::strcmp(argv[i], "--loop") == 0 && i + 1 < argc) {
            loop = argv[++i];
        } else if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
            calls = std::max(10, std::atoi(argv[++i]) / 10 * 10);
        } else {
            std::fprintf(stderr,
                         "usage: bare_bridge --loop SCRIPT [--calls N] [--idle] [--world] [--wire] "
                         "[--bindings] [--listing PATH]\n");
            return 2;
        }
    }
    if (loop.empty()) {
        std::fprintf(stderr, "bare_bridge: --loop is needed\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* handler_world = bindings ? framework::bridge_world : world ? world_name : nullptr;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", handler_world);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_call), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "done");
    g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), nullptr);
    if (bindings) {
        const framework::BridgeScripts scripts = framework::bridge_scripts("main", secret);
        WebKitUserScript* native = webkit_user_script_new_for_world(
            scripts.native.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, framework::bridge_world, nullptr, nullptr);
        WebKitUserScript* page =
            webkit_user_script_new(scripts.page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, native);
        webkit_user_content_manager_add_script(content, page);
        webkit_user_script_unref(native);
        webkit_user_script_unref(page);
    } else if (world) {
        WebKitUserScript* half = webkit_user_script_new_for_world(
            world_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world_name, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, half);
        webkit_user_script_unref(half);
    }
    WebKitUserScript* loop =
        webkit_user_script_new(page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, loop);
    webkit_user_script_unref(loop);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bare bridge</title>",
                              "http://127.0.0.1/");
    gtk_widget_show_all(window);
    g_timeout_add_seconds(120, give_up, nullptr);
    gtk_main();
    return exit_code;
}
