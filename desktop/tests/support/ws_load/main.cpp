// WebSocket load client for the relay benchmark: opens N connections to an echoing endpoint on
// 127.0.0.1, each sending one small message and waiting for its echo, again and again, for a
// bounded time and count. Prints the connections, the echoed messages and the messages per second.
//   ws_load PORT PATH [connections (16)] [seconds (5)] [message bytes (32)]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_clients.hpp"

namespace {

// Per connection, so that a very fast path still ends on its own.
constexpr std::uint64_t k_max_messages_per_connection = 20'000'000;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr, "usage: ws_load PORT PATH [connections] [seconds] [message bytes]\n");
        return 2;
    }
    auto port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
    std::string path = argv[2];
    unsigned connections = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 16;
    double seconds = argc > 4 ? std::strtod(argv[4], nullptr) : 5.0;
    std::size_t size = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 32;
    if (port == 0 || connections == 0 || seconds <= 0) {
        std::fprintf(stderr, "ws_load: bad arguments\n");
        return 2;
    }

    std::vector<std::unique_ptr<relay_origin::WsClient>> clients;
    for (unsigned i = 0; i < connections; ++i) {
        std::string error;
        auto client = relay_origin::WsClient::connect(port, path, {}, &error);
        if (!client) {
            std::fprintf(stderr, "ws_load: connection %u failed: %s\n", i + 1, error.c_str());
            return 1;
        }
        clients.push_back(std::move(client));
    }

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> echoed{0};
    std::atomic<unsigned> failures{0};
    std::mutex lock;
    std::condition_variable finished_changed;
    unsigned finished = 0;
    const std::string message(size, 'm');

    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& client : clients) {
        threads.emplace_back([&, raw = client.get()] {
            for (std::uint64_t n = 0;
                 n < k_max_messages_per_connection && !stop.load(std::memory_order_relaxed); ++n) {
                if (!raw->send(message)) {
                    failures.fetch_add(1);
                    break;
                }
                auto echo = raw->read();
                if (echo.kind != relay_origin::WsClient::Message::Kind::text || echo.data.size() != size) {
                    failures.fetch_add(1);
                    break;
                }
                echoed.fetch_add(1, std::memory_order_relaxed);
            }
            std::lock_guard guard(lock);
            ++finished;
            finished_changed.notify_all();
        });
    }

    {
        std::unique_lock guard(lock);
        finished_changed.wait_for(guard, std::chrono::duration<double>(seconds),
                                  [&] { return finished == connections; });
    }
    stop = true;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t count = echoed.load();
    bool all_done = false;
    {
        std::unique_lock guard(lock);
        all_done = finished_changed.wait_for(guard, std::chrono::seconds(10),
                                             [&] { return finished == connections; });
    }
    std::printf("connections %u  messages %llu  seconds %.2f  messages/s %.0f  failed connections %u\n",
                connections, static_cast<unsigned long long>(count), elapsed,
                static_cast<double>(count) / elapsed, failures.load());
    std::fflush(stdout);
    if (!all_done) std::_Exit(1);  // a connection hangs in a read; do not wait for it
    for (auto& thread : threads) thread.join();
    return 0;
}
