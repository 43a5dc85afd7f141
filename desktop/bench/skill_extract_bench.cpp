// Unpacks one archive with extract_zip_to_temp and prints the milliseconds it took and the folder.

#include <chrono>
#include <cstdio>

#include "skills/zip/zip_extraction.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: skill_extract_bench <archive.zip>\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    auto folder = tarnwick::skills::extract_zip_to_temp(argv[1]);
    const auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!folder) {
        std::fprintf(stderr, "%s\n", folder.error().c_str());
        return 1;
    }
    std::printf("%.1f %s\n", elapsed, folder->c_str());
    return 0;
}
