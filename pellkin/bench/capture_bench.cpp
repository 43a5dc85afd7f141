// Times the driver's capture path without its cache: capture, JPEG encoding and Base64, on the
// display named by DISPLAY. Prints figures only.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base64.hpp"
#include "services/desktop_facility.hpp"
#include "services/jpeg_encoder.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double ms(clock_type::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    pellkin::services::prepare_display_threads();
    auto facility = pellkin::services::make_x11_facility();
    std::vector<double> capture, encode, base64, total;
    std::size_t bytes = 0;
    for (int i = 0; i < rounds + 3; ++i) {
        const auto t0 = clock_type::now();
        auto image = facility->capture();
        const auto t1 = clock_type::now();
        if (!image) {
            std::fprintf(stderr, "capture failed: %s\n", image.error().c_str());
            return 1;
        }
        auto jpeg = pellkin::services::encode_jpeg(*image, 80);
        const auto t2 = clock_type::now();
        if (!jpeg) {
            std::fprintf(stderr, "encoding failed: %s\n", jpeg.error().c_str());
            return 1;
        }
        const auto text = pellkin::base64_encode(*jpeg);
        const auto t3 = clock_type::now();
        bytes = jpeg->size();
        if (i < 3) continue;  // warm-up
        capture.push_back(ms(t1 - t0));
        encode.push_back(ms(t2 - t1));
        base64.push_back(ms(t3 - t2));
        total.push_back(ms(t3 - t0));
        (void)text;
    }
    const double median = percentile(total, 0.5);
    const double c = percentile(capture, 0.5), e = percentile(encode, 0.5), b = percentile(base64, 0.5);
    const double sum = c + e + b;
    std::printf("screenshot (capture + JPEG q80 optimised + Base64), %d rounds, %zu JPEG bytes\n", rounds,
                bytes);
    std::printf("  median %.2f ms, p90 %.2f ms\n", median, percentile(total, 0.9));
    std::printf(
        "  share of median parts: capture %.0f%% (%.2f ms), encoding %.0f%% (%.2f ms), base64 %.0f%% (%.2f "
        "ms)\n",
        100 * c / sum, c, 100 * e / sum, e, 100 * b / sum, b);
    return 0;
}
