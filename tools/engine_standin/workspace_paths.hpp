#pragma once
// Where the file scenarios write and what they report: paths inside a conversation's
// folder, and the optional folder that stands in for the machine's root.

#include <optional>
#include <string>
#include <string_view>

namespace standin {

struct WriteTarget {
    /// Where the bytes go on this machine.
    std::string disk_path;
    /// The path the tool part names: the conversation's own folder and the name.
    std::string reported_path;
};

/// `directory` and `name` joined with one "/" ("/" and "a.txt" give "/a.txt").
std::string join_path(std::string_view directory, std::string_view name);

/// The file `name` (relative, without ".." or empty segments) inside `directory`; with a
/// `root`, the folder is taken below it on disk. None for a name that would leave the folder.
std::optional<WriteTarget> write_target(std::string_view root, std::string_view directory,
                                        std::string_view name);

/// A path the agent points at: absolute as it is, relative below `directory`.
std::string pointed_path(std::string_view directory, std::string_view path);

}  // namespace standin
