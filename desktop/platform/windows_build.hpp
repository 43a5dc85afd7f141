#pragma once
/// The operating-system build gate: whether this system is new enough for the engine.

#include <cstdint>
#include <string_view>

namespace platform {

/// The lowest build number the engine runs on.
inline constexpr std::uint32_t minimum_engine_build = 14393;

/// Reads the output of the registry query for CurrentBuildNumber: the first line naming it
/// decides, by its last word read as an unsigned 32-bit number (a leading "+" allowed).
/// Invalid UTF-8 is replaced, a trailing CR is dropped; no such line, or no number, is false.
bool reg_output_build_supported(std::string_view output);

/// Whether the system's build is at least `minimum_engine_build`. Runs no console window.
bool windows_build_supported();

}  // namespace platform
