#pragma once
/// The engine configuration compiled into the program.

#include <string_view>

namespace tarnwick::config {

/// The built-in default as JSON text; the agent hub URL is filled in from the build setting.
std::string_view default_engine_config_text();

}  // namespace tarnwick::config
