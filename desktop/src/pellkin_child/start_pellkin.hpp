#pragma once
/// Starting the companion child on a free loopback port.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "pellkin_child/pellkin_state.hpp"

namespace tarnwick::pellkin_child {

/// The origin the web view sends in `Origin`; the only one the companion is told to admit.
inline constexpr std::string_view app_origin = "tarnwick://app";

/// Where the companion program is looked for.
struct PellkinLookup {
    std::optional<std::filesystem::path> resource_dir;
    std::optional<std::filesystem::path> cwd;
    /// Whether the working-folder candidates (development tree) are looked at.
    bool development_build = false;
};

/// The candidates in lookup order: the resource folder first, then (development build only) the
/// working folder's development tree and the working folder.
std::vector<std::filesystem::path> pellkin_candidates(const PellkinLookup& lookup);

/// The first candidate whose metadata can be read.
std::optional<std::filesystem::path> find_pellkin_program(const PellkinLookup& lookup);

/// The port of a stored "http://127.0.0.1:{port}" URL, trailing slashes ignored.
std::optional<std::uint16_t> port_of_stored_url(std::string_view url);

/// Answers the running companion's port, or starts one. Error texts are the command's rejections.
common::result<std::uint16_t> start_pellkin(PellkinState& state, const PellkinLookup& lookup,
                                            const std::filesystem::path& log_dir);

}  // namespace tarnwick::pellkin_child
