// Downloads one URL through the update download module and prints throughput, the growth of
// resident memory and the number of progress reports. Asserts nothing.
//   bench_download <url> <folder>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include "update/update_download.hpp"

namespace {

// A line of /proc/self/status such as "VmRSS" or "VmHWM", in kB.
long status_kb(const std::string& key) {
    // The file is opened afresh on each call, so two calls around the download give two separate
    // readings.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix test includes the colon, so a longer key with the same beginning does not
        // match. stol skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_download <url> <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[2];
    std::size_t reports = 0;
    std::uint64_t bytes = 0;
    tarnwick::update::DownloadOptions options;
    options.downloads_dir = [&] { return common::result<std::filesystem::path>(folder); };
    options.on_progress = [&](const tarnwick::update::DownloadProgress&) { ++reports; };
    options.on_finished = [&](const tarnwick::update::DownloadProgress& p) {
        ++reports;
        bytes = p.downloaded;
    };
    // The null sink drops the module's log lines, so writing them does not count in the measured
    // time.
    options.logger =
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());

    // This baseline must be read before the download. VmHWM is the highest resident size since the
    // process began, so one reading afterwards catches the peak: 20480 kB before and 53248 kB at
    // the peak print as 32.0 MB.
    const long rss_before = status_kb("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    auto target = tarnwick::update::download_installer(argv[1], options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!target) {
        std::fprintf(stderr, "download failed: %s\n", target.error().c_str());
        return 1;
    }
    const long peak = status_kb("VmHWM");
    std::printf("bytes:             %llu\n", static_cast<unsigned long long>(bytes));
    // Throughput uses decimal megabytes of 1e6 bytes, while the memory line divides kB by 1024.
    std::printf("throughput:        %.1f MB/s\n", static_cast<double>(bytes) / 1e6 / seconds);
    std::printf("peak memory growth: %.1f MB\n", static_cast<double>(peak - rss_before) / 1024.0);
    std::printf("progress events:   %zu (including the final one)\n", reports);
    return 0;
}
