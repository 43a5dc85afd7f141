#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <system_error>

#include "platform/process_start.hpp"

namespace platform {

namespace {

constexpr const char* manager_name = "org.freedesktop.FileManager1";
constexpr int bus_timeout_ms = 5000;
// Without a program for folders xdg-open tries its fallbacks one after another (mailcap, each
// browser it knows) before it refuses: seconds on an idle machine, over ten on a busy one. A
// handler it hands over to returns soon or stays open. The call is waited for until it ends, up
// to this long; only an opener still running then is taken as one that has started.
constexpr std::chrono::milliseconds opener_watch{30000};

// The desktop's opener on the folder's URI; a refusal (no program for folders) is a failure.
common::status open_with_desktop(const std::string& uri, std::string& printed) {
    auto opened = start_watched("xdg-open", {uri}, opener_watch, printed);
    if (!opened) return common::fail("没有可打开文件夹的程序 (xdg-open " + opened.error() + ")");
    return {};
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;

// A private connection to the session bus, so that a changed bus address (tests) is honoured
// and nothing is left behind in the process.
Connection session_bus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return Connection(connection);
}

bool has_owner(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", manager_name), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// Asks the file manager over the bus; false when there is none or it refused.
bool ask_file_manager(const char* method, const std::string& uri) {
    Connection bus = session_bus();
    if (!bus || !has_owner(bus.get())) return false;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), manager_name, "/org/freedesktop/FileManager1", manager_name, method,
        g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

std::filesystem::path absolute_of(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(absolute_of(path).c_str(), nullptr, nullptr);
    if (uri == nullptr) return "file://" + absolute_of(path).string();
    std::string text(uri);
    g_free(uri);
    return text;
}

common::status reveal_folder(const std::filesystem::path& folder, std::string& printed) {
    const std::string uri = file_uri(folder);
    if (ask_file_manager("ShowFolders", uri)) return {};
    return open_with_desktop(uri, printed);
}

common::status reveal_file(const std::filesystem::path& file, std::string& printed) {
    if (ask_file_manager("ShowItems", file_uri(file))) return {};
    return open_with_desktop(file_uri(absolute_of(file).parent_path()), printed);
}

}  // namespace platform
