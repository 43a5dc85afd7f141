#pragma once
/// File-system steps of the skills module: existence tests, folder listings, whole-file reads,
/// folder creation and the recursive copy. Error texts are the system's descriptions.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tarnwick::skills {

/// The system's description of an error number.
std::string system_text(int error);

/// Whether something is at `path` (links followed); any failure counts as absent.
bool path_exists(const std::filesystem::path& path);
/// Whether `path` is a folder (links followed); any failure counts as no.
bool is_folder(const std::filesystem::path& path);

/// Whether something is at `path` (links followed). Only "does not exist" (ENOENT, ENOTDIR)
/// answers false; any other failure is an error, since it says nothing about the file.
common::result<bool> probe(const std::filesystem::path& path);

/// The entry's own type as the folder listing reports it (links not followed).
enum class EntryType { folder, file, link, other };

struct FolderEntry {
    std::string name;  ///< the entry's bytes as the system gives them
    EntryType type;
};

/// The entries of a folder in the order the system lists them ("." and ".." left out).
common::result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

/// The whole file as text: one open and a read to the end; bytes that are not UTF-8 fail.
common::result<std::string> read_utf8_file(const std::filesystem::path& path);

/// Creates `folder` with its missing parents; an existing folder is no failure.
common::status create_folders(const std::filesystem::path& folder);

/// Copies the content of the file `from` (links followed) to `to`, replacing a file there.
common::status copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to);

/// Copies the folder `from` into `to` (created with its parents): folders are copied
/// recursively, everything else (links included, never descended into) through `copy_file_content`.
/// Files that only `to` holds stay; the first failure ends the copy.
common::status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarnwick::skills
