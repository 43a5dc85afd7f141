/*
 * Turns a page's request for a new window into a call to the desktop's opener. The decision is
 * ignored first, then the target is normalized, and only one that passes goes on, with a responder
 * that logs a refusal and does nothing on success.
 */
#include "framework/gtk/new_window.hpp"

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "framework/facilities/opener_facility.hpp"
#include "framework/facilities/url_scope.hpp"
#include "framework/ipc.hpp"

namespace framework::gtk {

void hand_new_window_to_default_handler(WebKitPolicyDecision* decision) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    webkit_policy_decision_ignore(decision);
    // A request may have no address, and building a std::string from a null pointer is undefined.
    const std::string target = uri == nullptr ? std::string() : std::string(uri);
    const auto url = normalize_http_url(target);
    if (!url) {
        spdlog::debug("dropped a new-window request for {}", url_for_display(target));
        return;
    }
    // The responder keeps its own copy of this text, so an answer that comes after the return can
    // still use it.
    const std::string shown = url_for_display(url->text);
    auto responder = std::make_shared<Responder>([shown](bool ok, const OrderedJson& answer) {
        if (!ok) spdlog::warn("the default handler did not open {}: {}", shown, answer.dump());
    });
    open_with_default_handler(url->text, std::move(responder));
}

}  // namespace framework::gtk
