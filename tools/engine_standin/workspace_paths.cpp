/*
 * Joins folder and file names as text without touching the disk. write_target checks the name
 * first, then uses join_path for the reported path and again to place that path below a root.
 */
#include "workspace_paths.hpp"

namespace standin {

std::string join_path(std::string_view directory, std::string_view name) {
    std::string joined(directory);
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    joined += '/';
    joined += name;
    return joined;
}

std::optional<WriteTarget> write_target(std::string_view root, std::string_view directory,
                                        std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
    for (std::size_t start = 0; start <= name.size();) {
        // std::min turns "not found" into the end of the name. For "a/" the loop runs once more
        // and refuses the empty last segment.
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view segment = name.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        start = end + 1;
    }
    // Joining an empty folder would yield "/a.txt", at the root.
    if (directory.empty()) return std::nullopt;
    WriteTarget target;
    target.reported_path = join_path(directory, name);
    // substr(1) drops the leading slash, which relies on an absolute directory.
    target.disk_path = root.empty() ? target.reported_path : join_path(root, target.reported_path.substr(1));
    return target;
}

std::string pointed_path(std::string_view directory, std::string_view path) {
    if (path.empty() || path.front() == '/') return std::string(path);
    return join_path(directory, path);
}

}  // namespace standin
