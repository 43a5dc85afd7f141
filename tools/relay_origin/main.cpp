// The relay's test origin as a program: prints one line per listener, then serves until killed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "origin_server.hpp"

namespace {

// An unopenable or empty file gives an empty string rather than an error; start then skips HTTPS,
// so no https line is printed.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    relay_origin::OriginOptions options;
    if (argc == 3) {
        options.cert_pem = read_file(argv[1]);
        options.key_pem = read_file(argv[2]);
    } else if (argc != 1) {
        std::cerr << "usage: relay_origin [CERT.pem KEY.pem]\n";
        return 2;
    }
    // hardware_concurrency may return 0 when the count is unknown, so at least two threads serve.
    options.threads = std::max(2u, std::thread::hardware_concurrency());
    auto server = relay_origin::OriginServer::start(options);
    if (!server) {
        std::cerr << "relay_origin: cannot listen\n";
        return 1;
    }
    std::printf("http 127.0.0.1:%u\n", server->http_port());
    if (server->https_port() != 0) std::printf("https 127.0.0.1:%u\n", server->https_port());
    // The process never exits normally, so output buffered for a pipe would not reach its reader
    // without this flush.
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
