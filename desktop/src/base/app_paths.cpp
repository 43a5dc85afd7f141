/*
 * Builds the application's folder paths by appending its identifier to the platform's known
 * folders. A failed lookup comes back as an error saying which path was wanted.
 */
#include "base/app_paths.hpp"

#include <fmt/format.h>

#include "platform/known_folders.hpp"

namespace tarnwick::base {

namespace {

common::result<std::filesystem::path> joined(common::result<std::filesystem::path> base,
                                             std::string_view what) {
    if (!base) return common::fail(fmt::format("failed to resolve {} path: {}", what, base.error()));
    return *base / app_identifier;
}

}  // namespace

common::result<std::filesystem::path> app_data_dir() {
    return joined(platform::roaming_app_data_dir(), "app data");
}

common::result<std::filesystem::path> app_local_data_dir() {
    return joined(platform::local_app_data_dir(), "app local data");
}

common::result<std::filesystem::path> app_log_dir() {
    auto dir = joined(platform::local_app_data_dir(), "app log");
    // The error already names "app log", so it is passed on without another prefix.
    if (!dir) return dir;
    return *dir / "logs";
}

}  // namespace tarnwick::base
