/*
 * Recovers the arguments from /proc/self/cmdline, where each ends with a NUL byte, so that no argv
 * has to be handed down; an unreadable file gives an empty list.
 */
#include "platform/process_arguments.hpp"

#include <fstream>
#include <iterator>

namespace platform {

std::vector<std::string> process_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        // "app\0-x\0" is cut into "app" and "-x"; an empty argument between two NULs is kept.
        args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

}  // namespace platform
