#include "framework/facilities/fs_facility.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.hpp"
#include "common/folder_entries.hpp"
#include "common/text.hpp"
#include "framework/facilities/scope_matchers.hpp"
#include "framework/facilities/written_temporaries.hpp"
#include "framework/ipc_wire.hpp"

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
    auto value = call.args().location("path");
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

// What a plain create would give a new file: 0666 less the process's umask, read without
// changing it (umask(2) would, for every thread at once).
mode_t new_file_mode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        try {
            return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
        } catch (const std::exception&) {
            break;
        }
    }
    return 0644;
}

common::status write_in_place(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return common::fail(failure("write", path, errno_text()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return common::fail(failure("write", path, errno_text()));
    return {};
}

// Bits that would let the new content run with the file owner's or group's rights: a write
// never carries them over (the system drops them for unprivileged writers too).
constexpr mode_t privilege_bits = S_ISUID | S_ISGID;

// Writes over a regular file that has several names, so that each name sees the new content
// (a rename would give only one name the new file).
common::status write_linked_in_place(const std::string& path, std::string_view bytes, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return common::fail(failure("write", path, errno_text()));
    const auto failed = [&] {
        const std::string error = errno_text();
        ::close(fd);
        return common::fail(failure("write", path, error));
    };
    if ((mode & privilege_bits) != 0 && ::fchmod(fd, mode & ~privilege_bits) != 0) return failed();
    if (::ftruncate(fd, 0) != 0) return failed();
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return common::fail(failure("write", path, errno_text()));
    return {};
}

// A temporary unchanged for this long belongs to no write still going on: a write changes its
// file far more often.
constexpr std::chrono::seconds stale_after{60};

// Replaces the file whole: the new bytes go to a temporary beside it, renamed over it, so an
// interrupted write leaves the old content or the new one, never a part. The file keeps its
// mode, less the set-user-id and set-group-id bits; through a link the file it names is
// replaced, as writing through the link would. A device or a pipe has nothing to rename over
// and is written as it is, and so is a file with several names, which all must see the new
// content. Temporaries that earlier writes of the same file left when cut short go first, once old.
common::status write_whole(WrittenTemporaries& temporaries, const std::string& path, std::string_view bytes) {
    std::string target = path;
    mode_t mode = 0;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return write_in_place(path, bytes);
        if (info.st_nlink > 1) return write_linked_in_place(path, bytes, info.st_mode & 07777);
        std::error_code error;
        const fs::path resolved = fs::canonical(path, error);
        if (!error) target = resolved.string();
        mode = info.st_mode & 07777 & ~privilege_bits;
    } else if (errno == ENOENT) {
        mode = new_file_mode();
    } else {
        return common::fail(failure("write", path, errno_text()));
    }
    const fs::path target_path(target);
    // The path is absolute: the scope refuses others.
    temporaries.sweep_for(target_path, stale_after);
    const auto note = [&temporaries](const common::MadeTemporary& made) { temporaries.note(made); };
    if (auto written = common::atomic_write(target_path, bytes, mode, note); !written)
        return common::fail(failure("write", path, written.error()));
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

// A listing's answer is written into this buffer, kept between listings: the fresh pages of a new
// one, grown several times over for a large folder, cost more than writing the answer. Past this
// size it is given back after the listing.
constexpr std::size_t kept_listing_bytes = 8 << 20;

// The letter that opens an entry of the compact listing.
char kind_letter(common::EntryKind kind) {
    switch (kind) {
        case common::EntryKind::folder:
            return 'd';
        case common::EntryKind::file:
            return 'f';
        case common::EntryKind::link:
            return 'l';
        case common::EntryKind::other:
        case common::EntryKind::unknown:
            break;
    }
    return 'o';
}

// One entry of the compact listing, inside its JSON string: the kind's letter, the name as the
// full answer writes it (the same escapes and replacement characters), and a "/", which no name
// can hold, so the page splits the entries without any unescaping of its own.
void append_compact_entry(std::string& answer, std::string_view name, common::EntryKind kind) {
    answer += kind_letter(kind);
    const std::size_t quote = answer.size();
    wire::append_json_string(answer, name);
    answer.erase(quote, 1);
    answer.back() = '/';
}

// Each entry as the object the page has always been given, its members in their order.
void append_full_entry(std::string& answer, std::string_view name, common::EntryKind kind) {
    const auto flag = [](bool value) { return value ? std::string_view("true") : std::string_view("false"); };
    if (answer.size() > 1) answer += ',';
    answer += R"({"isDirectory":)";
    answer += flag(kind == common::EntryKind::folder);
    answer += R"(,"isFile":)";
    answer += flag(kind == common::EntryKind::file);
    answer += R"(,"isSymlink":)";
    answer += flag(kind == common::EntryKind::link);
    answer += R"(,"name":)";
    wire::append_json_string(answer, name);
    answer += '}';
}

// The answer is written as the folder is read, with each entry's kind from the listing itself:
// a folder of tens of thousands of entries costs neither a system call per entry nor a document of
// as many objects. With `compact` the answer is one text rather than a list of objects: the page
// then parses a single string instead of four members per entry, which for a large folder is
// most of what the listing costs it.
void read_dir(FacilityCall& call) {
    std::string path;
    if (!take_path(call, path)) return;
    const auto compact = call.args().optional_flag("compact");
    if (!compact) return call.responder->reject(compact.error());
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return call.responder->reject(failure("read directory", path, errno_text()));
    const bool one_text = compact->value_or(false);
    thread_local std::string answer;
    answer.assign(one_text ? "\"" : "[");
    const auto listed = common::for_each_entry(folder, [&](std::string_view name, common::EntryKind kind) {
        if (one_text) {
            append_compact_entry(answer, name, kind);
        } else {
            append_full_entry(answer, name, kind);
        }
    });
    ::closedir(folder);
    if (listed) {
        answer += one_text ? '"' : ']';
        call.responder->resolve_text(answer);
    } else {
        call.responder->reject(failure("read directory", path, listed.error()));
    }
    if (answer.capacity() > kept_listing_bytes) std::string().swap(answer);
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

void write_file(WrittenTemporaries& temporaries, FacilityCall& call) {
    std::string path;
    if (!take_path(call, path)) return;
    auto bytes = call.args().bytes("contents");
    if (!bytes) return call.responder->reject(bytes.error());
    auto written = write_whole(temporaries, path,
                               std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!written) return call.responder->reject(written.error());
    call.responder->resolve(nullptr);
}

void write_text_file(WrittenTemporaries& temporaries, FacilityCall& call) {
    std::string path;
    if (!take_path(call, path)) return;
    auto text = call.args().text("contents");
    if (!text) return call.responder->reject(text.error());
    auto written = write_whole(temporaries, path, *text);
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

Facility make_fs_facility(const FsFacilityOptions& options) {
    auto temporaries = std::make_shared<WrittenTemporaries>(options.written_folders_record);
    temporaries->sweep(stale_after);
    Facility facility;
    facility.name = "fs";
    facility.scope_matcher = path_scope_matches;
    facility.scope_argument = path_scope_argument;
    facility.commands["exists"] = exists;
    facility.commands["stat"] = stat_path;
    facility.commands["read_dir"] = read_dir;
    facility.commands["read_file"] = read_file;
    facility.commands["read_text_file"] = read_text_file;
    facility.commands["write_file"] = [temporaries](FacilityCall& call) { write_file(*temporaries, call); };
    facility.commands["write_text_file"] = [temporaries](FacilityCall& call) {
        write_text_file(*temporaries, call);
    };
    facility.commands["mkdir"] = make_dir;
    facility.commands["remove"] = remove_path;
    return facility;
}

}  // namespace framework
