/*
 * Prints whole lines to stdout or stderr and flushes them at once, with one lock for both streams.
 */
#include "common/console.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace common {

namespace {

std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}

void write_line(std::FILE* stream, std::string_view line) {
    // The newline joins the text beforehand, so both go out in one write.
    std::string text(line);
    text += '\n';
    std::lock_guard lock(console_mutex());
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void print_out(std::string_view line) {
    write_line(stdout, line);
}
void print_err(std::string_view line) {
    write_line(stderr, line);
}

}  // namespace common
