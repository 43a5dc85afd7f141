/* The start-up benchmark's baseline: one GTK window with a web view in its default settings,
 * the built front end served from a folder through a custom scheme, and a bridge that refuses
 * every call. It prints one number, the milliseconds from the process start (the kernel's
 * record, as the shell counts) to the page's first paint (the page's own paint timing), and
 * ends; with --hold it stays until it is ended, so that its memory can be read beside the
 * shell's. Without a paint within a minute it prints nothing and ends with 1.
 *
 *   bare_webview <folder of the built front end> [--hold]
 */

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char *asset_folder;
static int exit_code = 1;
static gboolean hold = FALSE;
static guint give_up_source = 0;

/* The page's bridge, reduced to calls that fail, and the paint reported in wall-clock
 * milliseconds. */
static const char page_script[] =
    "Object.defineProperty(window, '__TARNWICK_IPC__', { value: {"
    "  windowLabel: 'main',"
    "  invoke: async () => { throw new Error('bare web view: no commands'); },"
    "  listen: async () => () => {},"
    "  emit: async () => {},"
    "  emitTo: async () => {},"
    "} });"
    "new PerformanceObserver((list) => {"
    "  const paint = list.getEntries().find((e) => e.name === 'first-paint' || e.name === 'first-contentful-paint');"
    "  if (paint) window.webkit.messageHandlers.paint.postMessage(performance.timeOrigin + paint.startTime);"
    "}).observe({ type: 'paint', buffered: true });";

/* Wall-clock milliseconds at which this process started. */
static double process_start_epoch_ms(void) {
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
    const double since_start_ms = (uptime - (double)start_ticks / (double)sysconf(_SC_CLK_TCK)) * 1000.0;
    return (double)g_get_real_time() / 1000.0 - since_start_ms;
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

static void on_paint(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer data) {
    (void)manager;
    (void)data;
    if (exit_code == 0) return; /* the first paint only */
    const double painted_at = jsc_value_to_double(webkit_javascript_result_get_js_value(result));
    printf("%.0f\n", painted_at - process_start_epoch_ms());
    fflush(stdout);
    exit_code = 0;
    if (!hold) {
        gtk_main_quit();
    } else if (give_up_source != 0) {
        g_source_remove(give_up_source);
        give_up_source = 0;
    }
}

static gboolean give_up(gpointer data) {
    (void)data;
    give_up_source = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "--hold") != 0)) {
        fprintf(stderr, "usage: bare_webview <folder of the built front end> [--hold]\n");
        return 2;
    }
    asset_folder = argv[1];
    hold = argc == 3;
    gtk_init(&argc, &argv);

    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "tarnwick", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tarnwick");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tarnwick");

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "paint");
    g_signal_connect(content, "script-message-received::paint", G_CALLBACK(on_paint), NULL);
    WebKitUserScript *script = webkit_user_script_new(page_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
    give_up_source = g_timeout_add_seconds(60, give_up, NULL);
    gtk_main();
    return exit_code;
}
