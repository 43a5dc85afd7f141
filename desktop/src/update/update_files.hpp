#pragma once
/// The downloads folder of updates, the names of the files kept there and the download URL rule.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarnwick::update {

/// The app data folder joined with "downloads" (not created).
common::result<std::filesystem::path> downloads_dir();

/// The file name under which an installer from `url` is kept: the last path piece before any
/// query, reduced to letters, digits, ".", "_" and "-" without leading dots; "Tarnwick-Update"
/// when nothing is left; ".exe" appended when it has no dot.
std::string installer_file_name(std::string_view url);

/// Nullopt when `url` may be downloaded and run: https, or plain http to 127.0.0.1 only
/// (which never leaves the machine). Otherwise the refusal text.
std::optional<std::string> check_download_url(std::string_view url);

/// The first regular file of `folder` (links followed, listing order) whose ASCII-lower-cased
/// name ends ".exe" or ".msi" and contains "_{version}_" or "_{version}."; null without a
/// folder. A listing failure is "读取下载目录失败: {error}".
common::result<std::optional<std::filesystem::path>> find_installer(const std::filesystem::path& folder,
                                                                    std::string_view version);

}  // namespace tarnwick::update
