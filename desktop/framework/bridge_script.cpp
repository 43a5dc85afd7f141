#include "framework/bridge_script.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/ipc_wire.hpp"

namespace framework {

namespace {

// The bundle's `var` stays inside the function: neither world gets a global from it.
std::string started(const nlohmann::json& start) {
    std::string script = "(function () {\n";
    script += bridge_bundle();
    script += "\nTarnwickBridge.startInShell(" + start.dump() + ");\n})();\n";
    return script;
}

}  // namespace

BridgeScripts bridge_scripts(std::string_view window_label, std::string_view secret) {
    return {started({{"half", "page"}, {"windowLabel", std::string(window_label)}}),
            started({{"half", "native"}, {"secret", std::string(secret)}})};
}

std::string make_launch_secret() {
    return wire::random_token();
}

}  // namespace framework
