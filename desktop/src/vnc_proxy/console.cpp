#include "vnc_proxy/console.hpp"

#include <cstdio>
#include <string>

namespace tarnwick::vnc_proxy {

namespace {

void write_line(std::FILE* stream, std::string_view text) {
    std::string line = "[vnc_proxy] ";
    line += text;
    line += '\n';
    // One write per line, so lines from concurrent requests never interleave.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

void print_lifecycle_line(std::string_view text) { write_line(stdout, text); }

void print_failure_line(std::string_view text) { write_line(stderr, text); }

}  // namespace tarnwick::vnc_proxy
