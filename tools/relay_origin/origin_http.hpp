#pragma once
// GCC 12 takes the coroutine frame's own allocation and release for a mismatched pair once it
// inlines both into the answers (a false positive; the frames are Asio's own).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The test origin's HTTP answers, written once for any stream; included only by the unit of
// each stream kind, which instantiates them.

#include <array>
#include <cstdio>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "origin_impl.hpp"

namespace relay_origin {

namespace origin_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
inline constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

inline std::uint64_t number_param(const Target& target, std::string_view name, std::uint64_t fallback = 0) {
    try {
        return std::stoull(target.param(name));
    } catch (...) {
        return fallback;
    }
}

// Every answer goes out through this one write, so each stream kind instantiates a single one.
template <class Stream>
asio::awaitable<bool> send_bytes(Stream& stream, std::string_view head, std::string_view body = {}) {
    const std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(body)};
    auto [ec, n] = co_await asio::async_write(stream, pieces, as_result);
    (void)n;
    co_return !ec;
}

// The bytes of an answer's head: status line, fields, the empty line.
template <class Fields>
std::string head_text(const http::header<false, Fields>& head) {
    std::string out = "HTTP/1.1 " + std::to_string(head.result_int()) + " ";
    out.append(head.reason().data(), head.reason().size());
    out += "\r\n";
    for (const auto& field : head) {
        out.append(field.name_string().data(), field.name_string().size());
        out += ": ";
        out.append(field.value().data(), field.value().size());
        out += "\r\n";
    }
    return out + "\r\n";
}

// Hostile answers for the relay's hardening tests; each ends by itself within a minute.
//   /claim?n=N&send=S[&then=stall]  announces N body bytes, sends S of them, then closes (or stalls)
//   /endless                        a chunked body that never ends while the reader reads
//   /dribble-head                   a head that never ends: one header line every 100 ms
//   /vanish                         reads the request, then closes without an answer
//   /then-close                     answers as if the connection stayed open, then closes it
//   /status-line?line=L             answers with the status line "HTTP/1.1 L" as it is given
// The faulty framings /late and /early live in `serve`, which owns the connection.
template <class Stream>
asio::awaitable<bool> hostile_answer(OriginServer::Impl& origin, Stream& stream, const Request& request,
                                     const Target& target) {
    const std::string& path = target.path;
    if (path == "/vanish") co_return false;
    if (path == "/then-close") {
        (void)co_await send_bytes(stream, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nclosing");
        co_return false;
    }
    if (path == "/status-line") {
        const std::string raw = "HTTP/1.1 " + target.param("line") + "\r\nContent-Length: 2\r\n\r\nok";
        co_return co_await send_bytes(stream, raw) && request.keep_alive();
    }
    if (path == "/claim") {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(number_param(target, "n")) + "\r\n\r\n";
        const std::string part(
            static_cast<std::size_t>(std::min<std::uint64_t>(number_param(target, "send"), 1 << 20)), 'c');
        const bool sent = co_await send_bytes(stream, head, part);
        if (sent && target.param("then") == "stall") {
            auto waiter = origin.slow_waiter(stream.get_executor());
            (void)co_await waiter->async_wait(as_result);
        }
        co_return false;
    }
    if (path == "/endless") {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'e') + "\r\n";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool sent = co_await send_bytes(stream, head);
        while (sent && std::chrono::steady_clock::now() < until) sent = co_await send_bytes(stream, chunk);
        co_return false;
    }
    // /dribble-head
    constexpr std::string_view status_line = "HTTP/1.1 200 OK\r\n";
    constexpr std::string_view line = "X-Dribble: 1\r\n";
    bool sent = co_await send_bytes(stream, status_line);
    asio::steady_timer pause(stream.get_executor());
    for (int count = 0; sent && count < 600; ++count) {
        pause.expires_after(std::chrono::milliseconds(100));
        (void)co_await pause.async_wait(as_result);
        sent = co_await send_bytes(stream, line);
    }
    co_return false;
}

}  // namespace origin_detail

template <class Stream>
boost::asio::awaitable<bool> OriginServer::Impl::answer(Stream& stream, Request& request) {
    using namespace origin_detail;
    using nlohmann::json;
    Target target = split_target(std::string_view(request.target().data(), request.target().size()));
    http::response<http::string_body> response{http::status::ok, 11};
    response.keep_alive(request.keep_alive());
    const std::string& path = target.path;
    if (path != "/slow/finish" && path != "/ws-records") requests.fetch_add(1);

    if (path == "/claim" || path == "/endless" || path == "/dribble-head" || path == "/vanish" ||
        path == "/then-close" || path == "/status-line") {
        co_return co_await hostile_answer(*this, stream, request, target);
    } else if (path == "/echo") {
        json record = {{"method", std::string(request.method_string())},
                       {"target", std::string(request.target())},
                       {"headers", header_lines(request.base())},
                       {"body", request.body()},
                       {"body_size", request.body().size()}};
        response.set(http::field::content_type, "application/json");
        response.body() = record.dump(-1, ' ', false, json::error_handler_t::replace);
    } else if (path == "/framed") {
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.insert("X-Frame-Options", "DENY");
        response.insert("Content-Security-Policy", "frame-ancestors 'none'");
        response.insert("Content-Security-Policy-Report-Only", "default-src 'self'");
        response.insert("Set-Cookie", "first=1; Path=/");
        response.insert("Set-Cookie", "second=2; Path=/");
        response.body() = framed_page();
    } else if (path == "/gz") {
        response.set(http::field::content_type, "text/plain");
        response.set(http::field::content_encoding, "gzip");
        response.body() = gzip_body();
    } else if (path == "/chunked") {
        http::response<http::empty_body> head{http::status::ok, 11};
        head.set(http::field::content_type, "text/plain");
        head.chunked(true);
        head.keep_alive(request.keep_alive());
        std::string bytes = head_text(head.base());
        for (std::string_view part : {"part one|", "part two|", "part three"}) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            bytes.append(size).append(part).append("\r\n");
        }
        bytes += "0\r\n\r\n";
        const bool sent = co_await send_bytes(stream, bytes);
        co_return sent&& request.keep_alive();
    } else if (path == "/bytes") {
        const auto n = static_cast<std::size_t>(number_param(target, "n"));
        std::string body(n, '\0');
        for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>(i % 251);
        response.set(http::field::content_type, "application/octet-stream");
        response.body() = std::move(body);
    } else if (path.rfind("/redirect/", 0) == 0) {
        int hops = std::atoi(path.c_str() + 10);
        std::string code = target.param("code");
        response.result(code.empty() ? 302u : static_cast<unsigned>(std::stoi(code)));
        if (hops > 1) {
            response.set(http::field::location, "/redirect/" + std::to_string(hops - 1) +
                                                    (target.query.empty() ? "" : "?" + target.query));
        } else {
            response.set(http::field::location, target.param("to") + "/echo");
        }
        response.body() = "redirecting";
    } else if (path == "/location") {
        response.result(302);
        response.set(http::field::location, target.param("to"));
    } else if (path.rfind("/status/", 0) == 0) {
        unsigned code = static_cast<unsigned>(std::atoi(path.c_str() + 8));
        response.result(code);
        response.set(http::field::content_type, "text/plain");
        if (code != 204 && code != 304) response.body() = "status " + std::to_string(code);
    } else if (path == "/slow") {
        (void)co_await slow_waiter(stream.get_executor())->async_wait(as_result);
        response.body() = "slow done";
    } else if (path == "/slow/finish") {
        std::list<std::shared_ptr<asio::steady_timer>> waiting;
        {
            std::lock_guard guard(lock);
            waiting.swap(slow_waiters);
        }
        for (auto& timer : waiting) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
        response.body() = std::to_string(waiting.size());
    } else if (path == "/slow/waiting") {
        std::lock_guard guard(lock);
        response.body() = std::to_string(slow_waiters.size());
    } else if (path == "/truncate") {
        const std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly these";
        (void)co_await send_bytes(stream, raw);
        co_return false;
    } else if (path == "/ws-records") {
        response.set(http::field::content_type, "application/json");
        response.body() = ws_records_text();
    } else if (path == "/ws-401") {
        response.result(401);
        response.body() = "unauthorised";
    } else {
        response.result(404);
        response.body() = "not found";
    }
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        // A HEAD answer names the length of the GET body but carries none.
        response.content_length(response.body().size());
        response.body().clear();
    }
    const std::string head = head_text(response.base());
    const bool sent = co_await send_bytes(stream, head, response.body());
    co_return sent&& request.keep_alive();
}

// Two faulty framings that need the connection itself:
//   /late?stale=next|idle  answers "first", then sends a second answer, "stale", on the same
//                          connection: just before its next answer (next), or a moment later while
//                          the connection is idle (idle); counted by stray_answers()
//   /early                 answers "early" from the head without reading the body, which is then
//                          read as requests of its own, the first of them answered only once more
//                          bytes have come (a server that reads in batches)
template <class Stream>
boost::asio::awaitable<void> OriginServer::Impl::serve(Stream stream) {
    using namespace origin_detail;
    constexpr std::string_view stale = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";
    beast::flat_buffer buffer;
    bool owes_stale = false;
    bool batch = false;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        parser.header_limit(1024 * 1024);
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, as_result);
        (void)n;
        if (ec) break;
        const Target target =
            split_target(std::string_view(parser.get().target().data(), parser.get().target().size()));
        if (target.path == "/early") {
            requests.fetch_add(1);
            if (!co_await send_bytes(stream, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nearly")) break;
            batch = true;
            continue;
        }
        auto [body_error, body_size] = co_await http::async_read(stream, buffer, parser, as_result);
        (void)body_size;
        if (body_error) break;
        if (std::exchange(batch, false)) {
            auto [more_error, more] = co_await stream.async_read_some(buffer.prepare(64 * 1024), as_result);
            if (more_error) break;
            buffer.commit(more);
        }
        if (std::exchange(owes_stale, false)) {
            if (!co_await send_bytes(stream, stale)) break;
            strays.fetch_add(1);
        }
        auto request = parser.release();
        if (beast::websocket::is_upgrade(request) && target.path != "/ws-401") {
            requests.fetch_add(1);
            co_await websocket_echo(std::move(stream), std::move(request));
            co_return;
        }
        if (target.path == "/late") {
            requests.fetch_add(1);
            if (!co_await send_bytes(stream, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst")) break;
            if (target.param("stale") != "idle") {
                owes_stale = true;
                continue;
            }
            asio::steady_timer pause(stream.get_executor(), std::chrono::milliseconds(20));
            (void)co_await pause.async_wait(as_result);
            if (!co_await send_bytes(stream, stale)) break;
            strays.fetch_add(1);
            continue;
        }
        if (!co_await answer(stream, request)) break;
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    closed.fetch_add(1);
}

}  // namespace relay_origin
