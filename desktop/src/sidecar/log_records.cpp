#include "sidecar/log_records.hpp"

#include <cstdio>

#include <spdlog/spdlog.h>

namespace tarnwick::sidecar {

namespace {

std::shared_ptr<spdlog::logger> logger() {
    auto named = spdlog::get(log_target);
    return named ? named : spdlog::default_logger();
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

void print_out(const std::string& text) { print(stdout, text); }

void print_err(const std::string& text) { print(stderr, text); }

}  // namespace tarnwick::sidecar
