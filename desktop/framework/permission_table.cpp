// The program's window permissions. Every facility adds its rows here, in one place.
#include "framework/permissions.hpp"

#include "framework/facilities/url_scope.hpp"

namespace framework {

namespace {

// `PermissionTable::check` compares window labels as whole strings, so a label spelled differently
// here is granted nothing. These vectors are built during program start, so a global in another
// source file must not build a table in its own initialiser.
const std::vector<std::string> both_windows{"main", "about"};
const std::vector<std::string> main_only{"main"};
const std::vector<std::string> about_only{"about"};

/// Grants each command of `facility` to `windows` with the same scope.
void grant_scoped(PermissionTable& table, const std::string& facility,
                  const std::vector<std::string>& commands, const std::vector<std::string>& windows,
                  const Scope& scope) {
    // Each command gets its own grant and its own copy of `scope`. Facility "fs" with command
    // "exists" gives the key "plugin:fs|exists", and `check` finds a grant only by the exact key.
    for (const auto& command : commands) table.grant("plugin:" + facility + "|" + command, windows, scope);
}

/// The URL patterns the opener (and the shell's `open`) may hand to the default handler.
Scope opener_url_scope() {
    Scope scope;
    // The braces become a JSON object, so the first entry is {"url": "mailto:*"}. Entries are
    // alternatives: one match is enough for `check`, and how a pattern is compared is left to the
    // matcher it is given.
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
        scope.allow.push_back({{"url", pattern}});
    return scope;
}

// These grants carry no scope and "app" has no facility scope, so `check` decides on command and
// window alone and does not look at the arguments.
void add_app_rows(PermissionTable& table) {
    table.grant_all("app",
                    {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
                     "framework_version"},
                    both_windows);
}

void add_event_rows(PermissionTable& table) {
    table.grant_all("event", {"emit", "emit_to", "listen", "unlisten"}, both_windows);
}

void add_log_rows(PermissionTable& table) {
    table.grant_all("log", {"log"}, main_only);
}

// Granted to both windows, but no page calls them: they keep the grant and have no body.
void add_unused_both_window_rows(PermissionTable& table) {
    // Names such as "new" and "set_icon" recur across these facilities; the facility in the key
    // keeps their grants apart.
    table.grant_all("image", {"from_bytes", "from_path", "new", "rgba", "size"}, both_windows);
    table.grant_all("menu",
                    {"append",
                     "create_default",
                     "get",
                     "insert",
                     "is_checked",
                     "is_enabled",
                     "items",
                     "new",
                     "popup",
                     "prepend",
                     "remove",
                     "remove_at",
                     "set_accelerator",
                     "set_as_app_menu",
                     "set_as_help_menu_for_nsapp",
                     "set_as_window_menu",
                     "set_as_windows_menu_for_nsapp",
                     "set_checked",
                     "set_enabled",
                     "set_icon",
                     "set_text",
                     "text"},
                    both_windows);
    table.grant_all("path",
                    {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                     "resolve_directory"},
                    both_windows);
    table.grant_all("resources", {"close"}, both_windows);
    table.grant_all(
        "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
         "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
        both_windows);
    table.grant_all("webview",
                    {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
                    both_windows);
}

// The three lists share no command. A "close" from "main" meets the grant of
// "plugin:window|close", finds only "about" among its windows and is refused, so moving a name
// between lists changes which window may use it.
void add_window_rows(PermissionTable& table) {
    table.grant_all("window",
                    {"available_monitors",
                     "current_monitor",
                     "cursor_position",
                     "get_all_windows",
                     "inner_position",
                     "inner_size",
                     "internal_toggle_maximize",
                     "is_always_on_top",
                     "is_closable",
                     "is_decorated",
                     "is_enabled",
                     "is_focused",
                     "is_fullscreen",
                     "is_maximizable",
                     "is_maximized",
                     "is_minimizable",
                     "is_minimized",
                     "is_resizable",
                     "is_visible",
                     "monitor_from_point",
                     "outer_position",
                     "outer_size",
                     "primary_monitor",
                     "scale_factor",
                     "theme",
                     "title"},
                    both_windows);
    // The about page closes and shows its own window; the main window's are the shell's to move.
    table.grant_all("window", {"close", "hide", "show", "set_focus"}, about_only);
    table.grant_all("window",
                    {"request_user_attention", "set_badge_label", "set_overlay_icon", "set_progress_bar",
                     "start_dragging"},
                    main_only);
}

void add_clipboard_rows(PermissionTable& table) {
    table.grant_all("clipboard",
                    {"has_files", "has_image", "read_files", "read_image_base64", "read_text", "write_text"},
                    main_only);
}

void add_dialog_rows(PermissionTable& table) {
    table.grant_all("dialog", {"ask", "confirm", "message", "open", "save"}, main_only);
}

void add_fs_rows(PermissionTable& table) {
    // This scope is not empty, so `check` needs a matcher for these commands and refuses them when
    // it has none, although the single entry is all wildcards.
    Scope every_path;
    every_path.allow.push_back({{"path", "**"}});
    grant_scoped(table, "fs",
                 {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "remove", "stat",
                  "write", "write_file", "write_text_file"},
                 main_only, every_path);
}

nlohmann::json url_entry(const std::string& scheme, const std::string& host, const std::string& port,
                         const std::string& path) {
    return {{"scheme", scheme}, {"host", host}, {"port", port}, {"path", path}};
}

// Builds one list for all five HTTP commands: one loopback entry, four cloud entries and two
// storage entries, seven in all, or three when the cloud URL cannot be normalized.
void add_http_rows(PermissionTable& table, const HttpHosts& hosts) {
    Scope allow_list;
    // The local engine and the companion, on any port.
    allow_list.allow.push_back(url_entry("http", "127.0.0.1", "*", "*"));
    // The cloud services, on their own scheme and port, under the four service prefixes.
    if (auto cloud = normalize_http_url(hosts.cloud_base_url)) {
        // When `normalize_http_url` yields nothing, these entries are left out and the other hosts
        // stay allowed. A path in the configured URL is not carried over: the path of each entry
        // is the prefix alone.
        for (const char* prefix :
             {"/desktop/manager/*", "/desktop/remote/*", "/desktop/agent/*", "/desktop/security/*"})
            allow_list.allow.push_back(url_entry(cloud->scheme, cloud->host, "default", prefix));
    }
    // Pre-signed object-storage links, either scheme.
    allow_list.allow.push_back(url_entry("http", hosts.storage_host, "default", "*"));
    allow_list.allow.push_back(url_entry("https", hosts.storage_host, "default", "*"));
    // The commands that follow up a fetch get the list too, so the matcher is asked about them as
    // well.
    grant_scoped(table, "http",
                 {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}, main_only,
                 allow_list);
}

void add_notification_rows(PermissionTable& table) {
    table.grant_all(
        "notification",
        {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
         "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
         "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
        main_only);
}

void add_opener_rows(PermissionTable& table) {
    table.grant_all("opener", {"open_url", "reveal_item_in_dir"}, main_only);
    // `grant_all` stores no scope, so the limit is set for the whole facility: `check` merges
    // these entries into each "opener" command, including one added to the list above later.
    table.facility_scopes.push_back(FacilityScope{"opener", opener_url_scope()});
}

void add_shell_rows(PermissionTable& table) {
    // `open` hands its argument to the default handler, which can run a .desktop file or a script:
    // it takes the opener's URL scope so that no path gets through.
    table.grant("plugin:shell|open", main_only, opener_url_scope());
    // Kept on the grant of `spawn` and not as a facility scope of "shell", because facility
    // entries are merged into each command: `open` would then be tested against this entry too,
    // and one match is enough to pass.
    Scope engine_only;
    engine_only.allow.push_back({{"name", "binaries/engine"}, {"sidecar", true}, {"args", false}});
    table.grant("plugin:shell|spawn", main_only, engine_only);
}

}  // namespace

HttpHosts built_http_hosts() {
    return HttpHosts{TARNWICK_CLOUD_BASE_URL, TARNWICK_OBJECT_STORAGE_HOST};
}

// Starts from an empty table, so whatever the functions below do not add is refused. Their order
// has no effect, because no command is granted twice to the same window; with such a pair `check`
// would use the earlier grant only.
PermissionTable permission_table_for(const HttpHosts& hosts) {
    PermissionTable table;
    add_app_rows(table);
    add_event_rows(table);
    add_log_rows(table);
    add_unused_both_window_rows(table);
    add_window_rows(table);
    add_clipboard_rows(table);
    add_dialog_rows(table);
    add_fs_rows(table);
    add_http_rows(table, hosts);
    add_notification_rows(table);
    add_opener_rows(table);
    add_shell_rows(table);
    return table;
}

PermissionTable builtin_permission_table() {
    return permission_table_for(built_http_hosts());
}

}  // namespace framework
