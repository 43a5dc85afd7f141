/*
 * Finds the running program's file through the Linux link `/proc/self/exe`, and its folder as that
 * path's parent, passing read errors on.
 */
#include "common/program_path.hpp"

#include <system_error>

namespace common {

result<std::filesystem::path> program_file() {
    std::error_code error;
    auto file = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(error.message());
    return file;
}

result<std::filesystem::path> program_folder() {
    auto file = program_file();
    if (!file) return fail(file.error());
    return file->parent_path();
}

}  // namespace common
