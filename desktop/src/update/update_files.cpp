/*
 * Decides where update installers are kept, what they are called and which addresses they may come
 * from. The URL rule works on the parts libcurl's parser finds, while file names go through a
 * plain character filter. `find_installer` reads the folder afresh on each call; nothing here
 * keeps state.
 */
#include "update/update_files.hpp"

#include <curl/curl.h>

#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/app_paths.hpp"
#include "common/text.hpp"

namespace tarnwick::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view fallback_name = "Tarnwick-Update";

bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    // libcurl allocates the text and wants it back through `curl_free`, hence the copy.
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

common::result<fs::path> downloads_dir() {
    auto data = base::app_data_dir();
    if (!data) return common::fail(data.error());
    return *data / "downloads";
}

std::string installer_file_name(std::string_view url) {
    const std::string_view before_query = url.substr(0, url.find('?'));
    const auto slash = before_query.rfind('/');
    const std::string_view piece =
        slash == std::string_view::npos ? before_query : before_query.substr(slash + 1);
    // A name taken from the URL must not carry path or command characters into the folder or
    // the installer start.
    std::string name;
    for (char c : piece) name.push_back(is_name_character(c) ? c : '_');
    // When the piece is all dots the search gives npos and the erase empties the name, which then
    // ends up as "Tarnwick-Update.exe".
    name.erase(0, name.find_first_not_of('.'));
    if (name.empty()) name = std::string(fallback_name);
    if (name.find('.') == std::string::npos) name += ".exe";
    return name;
}

std::optional<std::string> check_download_url(std::string_view url) {
    const std::string refusal = "下载地址必须使用 https";
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return refusal;
    const std::string text(url);
    // With flags 0 libcurl assumes no scheme, so "host/a.exe" is refused here.
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return refusal;
    const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    if (!scheme) return refusal;
    const std::string lowered = common::ascii_lower(*scheme);
    if (lowered == "https") return std::nullopt;
    if (lowered == "http" &&
        url_part(parsed.get(), CURLUPART_HOST) == std::optional<std::string>("127.0.0.1"))
        return std::nullopt;
    return refusal;
}

common::result<std::optional<fs::path>> find_installer(const fs::path& folder, std::string_view version) {
    std::error_code error;
    if (!fs::exists(folder, error)) return std::optional<fs::path>{};
    // Version 1.2.0 matches "app_1.2.0_x64.exe" through this pattern and "app_1.2.0.msi" through
    // the next. The leading underscore keeps 11.2.0 from matching.
    const std::string with_underscore = fmt::format("_{}_", version);
    const std::string with_dot = fmt::format("_{}.", version);
    fs::directory_iterator entries(folder, error);
    if (error) return common::fail(fmt::format("读取下载目录失败: {}", error.message()));
    for (const fs::directory_entry& entry : entries) {
        // A separate error code lets an entry whose type cannot be read be skipped without ending
        // the scan.
        std::error_code entry_error;
        if (!entry.is_regular_file(entry_error) || entry_error) continue;
        const std::string name = entry.path().filename().string();
        if (!common::is_valid_utf8(name)) continue;
        const std::string lowered = common::ascii_lower(name);
        if (!lowered.ends_with(".exe") && !lowered.ends_with(".msi")) continue;
        if (lowered.find(with_underscore) == std::string::npos && lowered.find(with_dot) == std::string::npos)
            continue;
        return std::optional<fs::path>(entry.path());
    }
    return std::optional<fs::path>{};
}

}  // namespace tarnwick::update
