// Runs the relay library alone on an Asio pool, for the benchmark and the browser test: starts
// the relay for one origin, prints its base URL on a line of its own and serves until SIGINT or
// SIGTERM.
//   relay_host --origin URL [--token T] [--device-id D] [--ca-file CA.pem] [--threads N]
//              [--lanes N]
// --lanes: how many event loops serve the connections (the shell runs four); a benchmark that
// gives the relay fewer cores gives it as many lanes as cores, as nginx gets as many workers.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include <pthread.h>

#include "base/async_runtime.hpp"
#include "vnc_proxy/vnc_proxy_state.hpp"

namespace {

struct Arguments {
    std::string origin;
    std::string token;
    std::string device_id;
    std::string ca_file;
    unsigned threads = 4;  // the shell's own runtime size
    unsigned lanes = tarnwick::vnc_proxy::default_relay_lanes;
};

int usage() {
    std::cerr
        << "usage: relay_host --origin URL [--token T] [--device-id D] [--ca-file CA.pem] [--threads N] "
           "[--lanes N]\n";
    return 2;
}

bool parse(int argc, char** argv, Arguments& out) {
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        if (i + 1 >= argc) return false;
        std::string value = argv[++i];
        if (name == "--origin") {
            out.origin = value;
        } else if (name == "--token") {
            out.token = value;
        } else if (name == "--device-id") {
            out.device_id = value;
        } else if (name == "--ca-file") {
            out.ca_file = value;
        } else if (name == "--threads") {
            out.threads = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
            if (out.threads == 0) return false;
        } else if (name == "--lanes") {
            out.lanes = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
            if (out.lanes == 0) return false;
        } else {
            return false;
        }
    }
    return !out.origin.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parse(argc, argv, arguments)) return usage();

    tarnwick::vnc_proxy::RelayOptions options;
    if (!arguments.ca_file.empty()) {
        std::ifstream in(arguments.ca_file, std::ios::binary);
        if (!in) {
            std::cerr << "relay_host: cannot read " << arguments.ca_file << "\n";
            return 1;
        }
        std::ostringstream pem;
        pem << in.rdbuf();
        options.extra_ca_pem = pem.str();
    }

    // Block the stop signals before the pool starts, so that only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tarnwick::base::AsyncRuntime runtime(arguments.threads);
    // The shell's arrangement: the relay's connections on lanes of the runtime.
    options.lanes = [&runtime, lanes = arguments.lanes] { return runtime.lanes(lanes); };
    tarnwick::vnc_proxy::VncProxyState state(runtime.io(), options);
    auto url =
        tarnwick::vnc_proxy::start_vnc_proxy(state, arguments.origin, arguments.token, arguments.device_id);
    if (!url) {
        std::cerr << "relay_host: " << url.error() << "\n";
        return 1;
    }
    // The relay has printed its own start line; the bare URL is what callers wait for.
    std::cout << *url << std::endl;

    int received = 0;
    sigwait(&stop_signals, &received);
    tarnwick::vnc_proxy::stop_vnc_proxy(state);
    runtime.stop();
    return 0;
}
