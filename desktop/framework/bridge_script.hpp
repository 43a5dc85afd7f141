#pragma once
/// The page bindings injected into the top frame of our own pages.

#include <string>
#include <string_view>

namespace framework {

/// The script that defines `window.__TARNWICK_IPC__` for one window. The per-launch `secret` stays in
/// the script's closure: frames of other origins, which also see the message handler, cannot read it.
std::string bridge_script(std::string_view window_label, std::string_view secret);

/// A fresh random secret (hex) for one launch.
std::string make_launch_secret();

}  // namespace framework
