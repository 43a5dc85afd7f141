#pragma once
/// The application context: identity, the window table, permissions, assets and the window icon.

#include "framework/app_context.hpp"

namespace tarnwick::shell {

/// The main window as the context defines it.
framework::WindowSettings main_window_settings();

/// Builds the context around the embedded asset table.
framework::AppContext build_app_context(const framework::AssetTable& assets, bool automation);

/// The default window icon: 32 × 32 RGBA pixels (4,096 bytes).
std::span<const std::uint8_t> default_window_icon();

}  // namespace tarnwick::shell
