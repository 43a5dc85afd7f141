#include "framework/facilities/opener_facility.hpp"

#include <gio/gio.h>

#include "framework/facilities/scope_matchers.hpp"

namespace framework {

namespace {

// The page shows the text as it is: the common case, a desktop without a program for the URL
// (GIO's "Operation not supported"), is said in the window's language; other failures keep the
// system's description after it.
std::string launch_failure_text(const GError* error) {
    if (error == nullptr || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
        return "系统中没有可打开此链接的程序";
    return std::string("系统未能打开此链接: ") + error->message;
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Responder>> responder(static_cast<std::shared_ptr<Responder>*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*responder)->resolve(nullptr);
    const std::string message = launch_failure_text(error);
    if (error != nullptr) g_error_free(error);
    (*responder)->reject(message);
}

}  // namespace

void open_with_default_handler(const std::string& url, std::shared_ptr<Responder> responder) {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched,
                                            new std::shared_ptr<Responder>(std::move(responder)));
}

Facility make_opener_facility() {
    Facility facility;
    facility.name = "opener";
    facility.scope_matcher = opener_scope_matches;
    facility.scope_argument = opener_scope_argument;
    facility.commands["open_url"] = [](FacilityCall& call) {
        const auto url = call.args().location("url");
        if (!url) return call.responder->reject(url.error());
        open_with_default_handler(*url, call.responder);
    };
    // The scope admits URLs only, so a path never gets here; reveals go through the shell's
    // own `show_in_folder`. Should a table ever let one through, it is still refused.
    facility.commands["reveal_item_in_dir"] = [](FacilityCall& call) {
        call.responder->reject("plugin:opener|reveal_item_in_dir not allowed on window " + call.window_label +
                               ": " + path_scope_argument("", call.body) + " is outside its scope");
    };
    return facility;
}

}  // namespace framework
