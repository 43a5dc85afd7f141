#pragma once
/// The operating-system version text that system information and the configuration report.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// PRETTY_NAME of an os-release text (quotes and escapes removed), or empty when there is none.
std::string parse_os_release_pretty_name(std::string_view text);

/// PRETTY_NAME of the first readable os-release file among `sources`, else "Linux".
std::string os_version_from(const std::vector<std::filesystem::path>& sources);

/// This system's version text, for example "Debian GNU/Linux 12 (bookworm)"; never empty.
std::string os_version();

}  // namespace platform
