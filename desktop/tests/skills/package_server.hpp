/*
 * Maps each request target to a callable that writes the raw response. A test registers callables
 * with on() and gives the address from url() to the client under test; serve() then looks the
 * target up, runs the callable and closes the connection. The static factories return lambdas that
 * own copies of their arguments, so a route stays usable after the test's locals are gone.
 */
#pragma once
// A loopback HTTP server whose answers a test sets per path: bodies with or without a length,
// statuses, redirects, stalls and bodies cut short.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/loopback_server.hpp"

namespace skills_test {

class PackageServer {
  public:
    using Handler = std::function<void(test_support::ServerConnection&)>;

    PackageServer() : m_server([this](test_support::ServerConnection& connection) { serve(connection); }) {}

    void on(const std::string& path, Handler handler) {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(handler);
    }
    std::string url(const std::string& path) const { return m_server.url(path); }

    /// 200 with the body, announced by Content-Length or sent in chunks of `chunk` bytes.
    static Handler body(std::string bytes, bool chunked = false, std::size_t chunk = 65536) {
        return [bytes = std::move(bytes), chunked, chunk](test_support::ServerConnection& c) {
            if (!chunked) {
                c.write(
                    test_support::http_head(200, "OK", {"Content-Length: " + std::to_string(bytes.size())}) +
                    bytes);
                return;
            }
            if (!c.write(test_support::http_head(200, "OK", {"Transfer-Encoding: chunked"}))) return;
            // A body of 150000 bytes at the default size goes out as pieces of 65536, 65536 and
            // 18928 bytes. `chunk` must be above zero, or `at` never advances.
            for (std::size_t at = 0; at < bytes.size(); at += chunk) {
                const std::string piece = bytes.substr(at, chunk);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                if (!c.write(size + piece + "\r\n")) return;
            }
            c.write("0\r\n\r\n");
        };
    }
    static Handler status(int code, const std::string& reason) {
        return [code, reason](test_support::ServerConnection& c) {
            // The text is nine bytes, matching the fixed Content-Length, and is sent for whatever
            // code was asked for.
            c.write(test_support::http_head(code, reason, {"Content-Length: 9"}) + "not found");
        };
    }
    static Handler redirect(const std::string& location) {
        return [location](test_support::ServerConnection& c) {
            c.write(test_support::http_head(302, "Found", {"Location: " + location, "Content-Length: 0"}));
        };
    }
    /// Sends `head` (and `partial` of a body), then either waits for the client to go or hangs up.
    static Handler then(std::string head, std::string partial, bool hang_up) {
        return [head = std::move(head), partial = std::move(partial),
                hang_up](test_support::ServerConnection& c) {
            c.write(head + partial);
            // Returning lets serve() close the connection, which cuts the body short; waiting
            // instead keeps the client stalled.
            if (!hang_up) c.wait_until_closed();
        };
    }

  private:
    void serve(test_support::ServerConnection& connection) {
        while (auto request = connection.read_request()) {
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                const auto found = m_routes.find(request->target);
                // The handler is copied under the lock and run after its release, so a stalling
                // one cannot block on() or another lookup.
                if (found != m_routes.end()) handler = found->second;
            }
            if (!handler) handler = status(404, "Not Found");
            handler(connection);
            connection.close();
            return;
        }
    }

    std::mutex m_mutex;
    std::map<std::string, Handler> m_routes;
    // Declared last so that the routes and the mutex exist before the server can call serve(), and
    // outlive it on destruction.
    test_support::LoopbackServer m_server;
};

}  // namespace skills_test
