#include "framework/facilities/opener_facility.hpp"

#include <gio/gio.h>

#include "framework/facilities/scope_matchers.hpp"

namespace framework {

namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Responder>> responder(static_cast<std::shared_ptr<Responder>*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*responder)->resolve(nullptr);
    const std::string message = error != nullptr ? error->message : "no application opens this URL";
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
