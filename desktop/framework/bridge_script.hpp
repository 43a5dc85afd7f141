#pragma once
/// The page bindings injected into the top frame of our own pages.

#include <string>
#include <string_view>

namespace framework {

/// The isolated script world that alone sees the message handler and holds the native half.
inline constexpr const char* bridge_world = "tarnwick-bridge";

/// The bindings of one window, in two halves of one script (web/src/ipc/bridge.ts).
struct BridgeScripts {
    /// For the page's own world: defines `window.__TARNWICK_IPC__`; knows no secret.
    std::string page;
    /// For the isolated world `bridge_world`: posts the page's calls with the launch secret, which
    /// stays in the script's closure.
    std::string native;
};

BridgeScripts bridge_scripts(std::string_view window_label, std::string_view secret);

/// A fresh random secret (hex) for one launch.
std::string make_launch_secret();

/// The bundled bindings (generated from web/src/ipc/bridge.ts); the script defines `TarnwickBridge`.
std::string_view bridge_bundle();

}  // namespace framework
