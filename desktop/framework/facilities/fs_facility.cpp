#include "framework/facilities/fs_facility.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "common/text.hpp"
#include "framework/facilities/scope_matchers.hpp"

namespace framework {

namespace fs = std::filesystem;

namespace {

std::string failure(std::string_view operation, const std::string& path, const std::string& error) {
    return fmt::format("failed to {} '{}': {}", operation, path, error);
}

std::string errno_text() {
    return std::strerror(errno);
}

// Every command needs a path; the scope has already refused relative ones.
bool take_path(FacilityCall& call, std::string& path) {
    auto value = call.args().text("path");
    if (!value) {
        call.responder->reject(value.error());
        return false;
    }
    path = std::move(*value);
    return true;
}

// The `recursive` option; false when absent.
bool take_recursive(FacilityCall& call, bool& recursive) {
    auto value = call.args().optional_flag("recursive");
    if (!value) {
        call.responder->reject(value.error());
        return false;
    }
    recursive = value->value_or(false);
    return true;
}

common::result<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return common::fail(failure("read", path, errno_text()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return common::fail(failure("read", path, errno_text()));
    return bytes;
}

common::status write_whole(const std::string& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return common::fail(failure("write", path, errno_text()));
    out.write(data, static_cast<std::streamsize>(size));
    out.flush();
    if (!out) return common::fail(failure("write", path, errno_text()));
    return {};
}

nlohmann::json mtime_of(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

void exists(FacilityCall& call) {
    std::string path;
    if (!take_path(call, path)) return;
    std::error_code error;
    const bool found = fs::exists(path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        return call.responder->reject(failure("check", path, error.message()));
    call.responder->resolve(found);
}

void stat_path(FacilityCall& call) {
    std::string path;
    if (!take_path(call, path)) return;
    struct stat link_info {};
    if (::lstat(path.c_str(), &link_info) != 0)
        return call.responder->reject(failure("stat", path, errno_text()));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return call.responder->reject(failure("stat", path, errno_text()));
    call.responder->resolve({{"isFile", S_ISREG(info.st_mode)},
                             {"isDirectory", S_ISDIR(info.st_mode)},
                             {"isSymlink", S_ISLNK(link_info.st_mode)},
                             {"size", static_cast<std::uint64_t>(info.st_size)},
                             {"mtime", mtime_of(info)}});
}

void read_dir(FacilityCall& call) {
    std::string path;
    if (!take_path(call, path)) return;
    std::error_code error;
    fs::directory_iterator it(path, error);
    if (error) return call.responder->reject(failure("read directory", path, error.message()));
    nlohmann::json entries = nlohmann::json::array();
    for (; it != fs::directory_iterator(); it.increment(error)) {
        std::error_code type_error;
        const fs::file_status status = it->symlink_status(type_error);
        entries.push_back({{"name", it->path().filename().string()},
                           {"isFile", fs::is_regular_file(status)},
                           {"isDirectory", fs::is_directory(status)},
                           {"isSymlink", fs::is_symlink(status)}});
    }
    if (error) return call.responder->reject(failure("read directory", path, error.message()));
    call.responder->resolve(std::move(entries));
}

void read_file(FacilityCall& call) {
    std::string path;
    if (!take_path(call, path)) return;
    auto bytes = read_whole(path);
    if (!bytes) return call.responder->reject(bytes.error());
    call.responder->resolve(nlohmann::json::binary(std::vector<std::uint8_t>(bytes->begin(), bytes->end())));
}

void read_text_file(FacilityCall& call) {
    std::string path;
    if (!take_path(call, path)) return;
    auto bytes = read_whole(path);
    if (!bytes) return call.responder->reject(bytes.error());
    call.responder->resolve(decode_utf8_like_page(*bytes));
}

void write_file(FacilityCall& call) {
    std::string path;
    if (!take_path(call, path)) return;
    auto bytes = call.args().bytes("contents");
    if (!bytes) return call.responder->reject(bytes.error());
    auto written = write_whole(path, reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!written) return call.responder->reject(written.error());
    call.responder->resolve(nullptr);
}

void write_text_file(FacilityCall& call) {
    std::string path;
    if (!take_path(call, path)) return;
    auto text = call.args().text("contents");
    if (!text) return call.responder->reject(text.error());
    auto written = write_whole(path, text->data(), text->size());
    if (!written) return call.responder->reject(written.error());
    call.responder->resolve(nullptr);
}

void make_dir(FacilityCall& call) {
    std::string path;
    bool recursive = false;
    if (!take_path(call, path) || !take_recursive(call, recursive)) return;
    if (recursive) {
        std::error_code error;
        fs::create_directories(path, error);
        if (error) return call.responder->reject(failure("create directory", path, error.message()));
    } else if (::mkdir(path.c_str(), 0777) != 0) {
        return call.responder->reject(failure("create directory", path, errno_text()));
    }
    call.responder->resolve(nullptr);
}

void remove_path(FacilityCall& call) {
    std::string path;
    bool recursive = false;
    if (!take_path(call, path) || !take_recursive(call, recursive)) return;
    std::error_code error;
    if (recursive) {
        if (!fs::exists(fs::symlink_status(path, error)))
            return call.responder->reject(failure("remove", path, std::strerror(ENOENT)));
        fs::remove_all(path, error);
        if (error) return call.responder->reject(failure("remove", path, error.message()));
    } else if (::remove(path.c_str()) != 0) {
        return call.responder->reject(failure("remove", path, errno_text()));
    }
    call.responder->resolve(nullptr);
}

}  // namespace

std::string decode_utf8_like_page(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return common::utf8_lossy(bytes, common::Lossy::per_prefix);
}

Facility make_fs_facility() {
    Facility facility;
    facility.name = "fs";
    facility.scope_matcher = path_scope_matches;
    facility.scope_argument = path_scope_argument;
    facility.commands["exists"] = exists;
    facility.commands["stat"] = stat_path;
    facility.commands["read_dir"] = read_dir;
    facility.commands["read_file"] = read_file;
    facility.commands["read_text_file"] = read_text_file;
    facility.commands["write_file"] = write_file;
    facility.commands["write_text_file"] = write_text_file;
    facility.commands["mkdir"] = make_dir;
    facility.commands["remove"] = remove_path;
    return facility;
}

}  // namespace framework
