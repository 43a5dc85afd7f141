#include "computer_use/files.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "base64.hpp"
#include "common/text.hpp"
#include "log_setup.hpp"

namespace pellkin::computer_use {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> files_log() {
    static const auto instance = logger("computer_use.service");
    return instance;
}

models::FileOperationResult failed(std::string message) {
    models::FileOperationResult result;
    result.success = false;
    result.message = std::move(message);
    return result;
}

}  // namespace

std::string resolve_path(const std::string& path, const std::string& base) {
    const fs::path given(path);
    if (given.is_absolute()) return path;
    return (fs::path(base) / given).string();
}

std::string get_media_type(const std::string& path) {
    static const std::map<std::string, std::string> table = {
        {"pdf", "application/pdf"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"doc", "application/msword"},
        {"txt", "text/plain"},
        {"html", "text/html"},
        {"json", "application/json"},
        {"xml", "text/xml"},
        {"csv", "text/csv"},
        {"rtf", "application/rtf"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"epub", "application/epub+zip"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
    };
    const std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    // No dot, or only a leading one (".bashrc"): no extension.
    if (dot == std::string::npos || name.find_first_not_of('.') > dot) return "application/octet-stream";
    const std::string extension = common::ascii_lower(std::string_view(name).substr(dot + 1));
    const auto found = table.find(extension);
    return found == table.end() ? "application/octet-stream" : found->second;
}

models::FileOperationResult write_file(const models::WriteFileAction& action, const std::string& base) {
    auto fail = [](const std::string& error) {
        files_log()->error("Error writing file: {}", error);
        return failed("Error writing file: " + error);
    };
    // Decoded first: bad data creates neither folder nor file.
    auto bytes = base64_decode(action.data);
    if (!bytes) return fail(bytes.error());
    const std::string path = resolve_path(action.path, base);
    std::error_code error;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, error);
        if (error) return fail(fmt::format("{}: '{}'", error.message(), parent.string()));
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return fail(fmt::format("{}: '{}'", std::strerror(errno), path));
    file.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    file.close();
    if (!file) return fail(fmt::format("write failed: '{}'", path));
    const std::string message = "File written successfully to: " + path;
    files_log()->info("{}", message);
    models::FileOperationResult result;
    result.success = true;
    result.message = message;
    return result;
}

models::FileOperationResult read_file(const models::ReadFileAction& action, const std::string& base) {
    const std::string path = resolve_path(action.path, base);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)) && !fs::exists(path, error))
        return failed("File not found: " + path);
    auto fail = [](const std::string& text) {
        files_log()->error("Error reading file: {}", text);
        return failed("Error reading file: " + text);
    };
    if (fs::is_directory(path, error)) return fail(fmt::format("Is a directory: '{}'", path));
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail(fmt::format("{}: '{}'", std::strerror(errno), path));
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return fail(fmt::format("read failed: '{}'", path));
    // The size as the file system tells it after the read.
    const auto size = fs::file_size(path, error);
    if (error) return fail(fmt::format("{}: '{}'", error.message(), path));
    files_log()->info("File read successfully from: {}", path);
    models::FileOperationResult result;
    result.success = true;
    result.data = base64_encode(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    result.name = fs::path(path).filename().string();
    result.size = static_cast<std::int64_t>(size);
    result.media_type = get_media_type(path);
    return result;
}

}  // namespace pellkin::computer_use
