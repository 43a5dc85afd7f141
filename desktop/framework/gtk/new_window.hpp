#pragma once
// What a page's request for a new window (a pop-up, a link with target "_blank") leads to. No
// second web view is ever made for it: an http or https target goes to the desktop's default
// handler, as `plugin:opener|open_url` would send it, and anything else is dropped.

#include <webkit2/webkit2.h>

namespace framework::gtk {

/// Ignores a new-window decision and hands its target on, or drops it. Main thread.
void hand_new_window_to_default_handler(WebKitPolicyDecision* decision);

}  // namespace framework::gtk
