/* A bare web-view window for the start-up benchmark: one GTK window with a web view in its
 * default settings, the front end's built page served from a folder through the app's scheme,
 * and an "ipc" message handler that answers the page's first call. It prints
 * "first IPC answer after N ms", counted from the kernel's record of the process start, as the
 * shell does, and keeps running until it is ended.
 *
 *   bare_window <folder of the built page>
 */

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char *asset_folder;
static gboolean answered;

/* The page's bridge, reduced to what the first call needs: every call is posted to the handler. */
static const char bridge_script[] =
    "Object.defineProperty(window, '__TARNWICK_IPC__', { value: {"
    "  windowLabel: 'main',"
    "  invoke: (cmd) => window.webkit.messageHandlers.ipc.postMessage(String(cmd)),"
    "  listen: async () => () => {},"
    "  emit: async () => {},"
    "  emitTo: async () => {},"
    "} });";

static long long milliseconds_since_process_start(void) {
    FILE *stat_file = fopen("/proc/self/stat", "r");
    if (stat_file == NULL) return -1;
    char text[4096];
    const size_t size = fread(text, 1, sizeof text - 1, stat_file);
    fclose(stat_file);
    text[size] = '\0';
    const char *field = strrchr(text, ')');
    if (field == NULL) return -1;
    unsigned long long start_ticks = 0;
    /* Field 22 is the start time in clock ticks after boot; the name ends field 2. */
    for (int index = 2; index < 22 && field != NULL; ++index) field = strchr(field + 1, ' ');
    if (field == NULL || sscanf(field + 1, "%llu", &start_ticks) != 1) return -1;
    double uptime = 0;
    FILE *uptime_file = fopen("/proc/uptime", "r");
    if (uptime_file == NULL) return -1;
    const int read = fscanf(uptime_file, "%lf", &uptime);
    fclose(uptime_file);
    if (read != 1) return -1;
    return (long long)((uptime - (double)start_ticks / (double)sysconf(_SC_CLK_TCK)) * 1000.0);
}

static const char *content_type(const char *path) {
    const char *dot = strrchr(path, '.');
    if (dot == NULL) return "application/octet-stream";
    if (strcmp(dot, ".html") == 0) return "text/html";
    if (strcmp(dot, ".js") == 0 || strcmp(dot, ".mjs") == 0) return "text/javascript";
    if (strcmp(dot, ".css") == 0) return "text/css";
    if (strcmp(dot, ".svg") == 0) return "image/svg+xml";
    if (strcmp(dot, ".png") == 0) return "image/png";
    if (strcmp(dot, ".json") == 0) return "application/json";
    if (strcmp(dot, ".woff2") == 0) return "font/woff2";
    if (strcmp(dot, ".wasm") == 0) return "application/wasm";
    return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (path == NULL || strstr(path, "..") != NULL) path = "/index.html";
    gchar *file = g_build_filename(asset_folder, path[0] == '/' ? path + 1 : path, NULL);
    gchar *bytes = NULL;
    gsize size = 0;
    if (!g_file_get_contents(file, &bytes, &size, NULL)) {
        GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(file));
    g_object_unref(stream);
    g_free(file);
}

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
    (void)manager;
    (void)value;
    (void)data;
    if (!answered) {
        answered = TRUE;
        fprintf(stderr, "first IPC answer after %lld ms\n", milliseconds_since_process_start());
        fflush(stderr);
    }
    webkit_script_message_reply_return_error_message(reply, "bare window: no commands");
    return TRUE;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bare_window <folder of the built page>\n");
        return 2;
    }
    asset_folder = argv[1];
    gtk_init(&argc, &argv);

    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "tarnwick", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tarnwick");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tarnwick");

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", NULL);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), NULL);
    WebKitUserScript *script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tarnwick://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
