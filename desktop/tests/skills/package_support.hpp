#pragma once
// Shared pieces of the skill package tests: the generated archives, folder trees, the private
// temporary folder of a test's home, and small archives built in the test.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "skill_tree.hpp"

namespace skills_test {

/// A folder as files (relative path -> bytes) and folders (relative paths).
struct Tree {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    bool operator==(const Tree&) const = default;
};

inline void collect(const fs::path& base, const fs::path& folder, Tree& tree) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string relative = entry.path().lexically_relative(base).string();
        if (entry.is_symlink()) {
            tree.files[relative] = "<link>";
        } else if (entry.is_directory()) {
            tree.folders.insert(relative);
            collect(base, entry.path(), tree);
        } else {
            tree.files[relative] = read_file(entry.path());
        }
    }
}

inline Tree read_tree(const fs::path& folder) {
    Tree tree;
    collect(folder, folder, tree);
    return tree;
}

inline std::string base64_decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const auto pos = alphabet.find(c);
        if (pos == std::string::npos) continue;
        value = (value << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

inline fs::path fixtures_source() {
    return fs::path(TARNWICK_SOURCE_DIR) / "desktop/tests/skills/fixtures";
}

/// Runs a shell command line and answers its exit status.
inline int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

/// The archives of make_zips.py, generated once per build tree and script version. Test programs
/// run side by side, so generation is serialised by a lock on a file beside the folder.
inline const fs::path& generated_zips() {
    static const fs::path folder = [] {
        const fs::path root = fs::path(TARNWICK_BINARY_DIR) / "desktop/tests/skill_zips";
        fs::create_directories(root);
        const fs::path script = fixtures_source() / "make_zips.py";
        const std::string stamp_text = std::to_string(fs::file_size(script)) + ":" +
                                       std::to_string(fs::last_write_time(script).time_since_epoch().count());
        const int lock = ::open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ::flock(lock, LOCK_EX);
        const fs::path out = root / "zips";
        if (read_file(root / "stamp") != stamp_text) {
            fs::remove_all(out);
            if (run("python3 " + quoted(script) + " " + quoted(out)) != 0) {
                ADD_FAILURE() << "make_zips.py failed";
            } else {
                write_file(root / "stamp", stamp_text);
            }
        }
        ::flock(lock, LOCK_UN);
        ::close(lock);
        return out;
    }();
    return folder;
}

inline const nlohmann::json& zip_manifest() {
    static const nlohmann::json manifest =
        nlohmann::json::parse(read_file(generated_zips() / "manifest.json"));
    return manifest;
}

/// The tree that the generated archive `name` must unpack to.
inline Tree expected_tree(const std::string& name) {
    Tree tree;
    const nlohmann::json& entry = zip_manifest().at(name);
    for (const auto& [path, data] : entry.at("files").items())
        tree.files[path] = base64_decode(data.get<std::string>());
    for (const auto& folder : entry.at("folders")) tree.folders.insert(folder.get<std::string>());
    return tree;
}

/// The private temporary folder inside a test's TMPDIR.
inline fs::path private_temp(const test_support::TempEnv& env) {
    return env.tmp() / ("tarnwick-" + std::to_string(::geteuid()));
}

/// The names in the private temporary folder (none when it does not exist).
inline std::vector<std::string> temp_items(const test_support::TempEnv& env) {
    std::vector<std::string> names;
    if (!fs::exists(private_temp(env))) return names;
    for (const auto& entry : fs::directory_iterator(private_temp(env)))
        names.push_back(entry.path().filename().string());
    return names;
}

/// Zips the contents of `folder` into `archive` with Python's zipfile (Deflate, folders included).
inline void zip_folder(const fs::path& folder, const fs::path& archive) {
    const std::string script =
        "import os,sys,zipfile\n"
        "src,dst=sys.argv[1],sys.argv[2]\n"
        "with zipfile.ZipFile(dst,'w',zipfile.ZIP_DEFLATED) as z:\n"
        "  for d,ds,fs in os.walk(src):\n"
        "    ds.sort()\n"
        "    for n in ds: z.write(os.path.join(d,n),os.path.relpath(os.path.join(d,n),src))\n"
        "    for n in sorted(fs): z.write(os.path.join(d,n),os.path.relpath(os.path.join(d,n),src))\n";
    const fs::path script_file = archive.string() + ".py";
    write_file(script_file, script);
    ASSERT_EQ(run("python3 " + quoted(script_file) + " " + quoted(folder) + " " + quoted(archive)), 0);
    fs::remove(script_file);
}

}  // namespace skills_test
