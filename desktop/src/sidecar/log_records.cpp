#include "sidecar/log_records.hpp"

#include <cstdio>

#include "base/shell_log.hpp"

namespace tarnwick::sidecar {

namespace {

// Every record here is of a line that is printed too: the terminal already has it.
std::shared_ptr<spdlog::logger> logger() {
    return base::file_only_logger();
}

void print(std::FILE* stream, const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

void info_record(const std::string& text) {
    if (auto l = logger()) l->info(text);
}

void error_record(const std::string& text) {
    if (auto l = logger()) l->error(text);
}

void print_out(const std::string& text) {
    print(stdout, text);
}

void print_err(const std::string& text) {
    print(stderr, text);
}

}  // namespace tarnwick::sidecar
