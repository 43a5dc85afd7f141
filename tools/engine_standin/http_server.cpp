/*
 * Accepts connections and runs one coroutine for each, which reads requests in a loop, logs them,
 * finds the route's handler and writes its reply as JSON. A request for the event stream takes
 * over its connection: from then on the coroutine only drains what the hub has queued for it.
 * Handlers run synchronously between two suspensions, and a reply may carry hooks that hold it
 * back or run after it is sent. The routes, the hub and the limits are held by reference, so they
 * must outlive the connections.
 */
#include "http_server.hpp"

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/net/as_result.hpp"
#include "common/net/guarded_io.hpp"
#include "common/text.hpp"
#include "event_hub.hpp"
#include "request_log.hpp"
#include "routes.hpp"
#include "url_codec.hpp"

namespace standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

namespace {

using common::net::as_result;
// Counted from the start of each wait, not from the last heartbeat: a stream that gets an event
// every 4 seconds sends no heartbeat.
constexpr auto heartbeat_interval = std::chrono::seconds(5);

// Writes one reply and tells whether the connection can carry another request: the write must have
// succeeded and the client must have asked to keep the connection.
awaitable<bool> send_json(tcp::socket& socket, const Request& request, const Reply& reply) {
    http::response<http::string_body> response(static_cast<http::status>(reply.status), request.version());
    response.set(http::field::content_type, "application/json");
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.keep_alive(request.keep_alive());
    response.body() = reply.ordered_body
                          ? reply.ordered_body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                          : reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Sets Content-Length from the body, so it has to follow the body's assignment.
    response.prepare_payload();
    auto [ec, n] = co_await http::async_write(socket, response, as_result);
    (void)n;
    co_return !ec && request.keep_alive();
}

// Holds the connection until the client goes: the hub's events as they come, a heartbeat
// while none do. The body has no length and no chunking; it lasts until the connection closes.
awaitable<void> event_stream(tcp::socket& socket, unsigned version, EventHub& hub) {
    (void)version;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: "
        "close\r\n\r\n";
    auto [head_ec, head_n] = co_await asio::async_write(socket, asio::buffer(head), as_result);
    (void)head_n;
    if (head_ec) co_return;

    // Shared with the hub's wake-up and the close watch, which may outlive this frame.
    struct Watch {
        explicit Watch(const asio::any_io_executor& executor) : wake(executor) {}
        asio::steady_timer wake;
        bool closed = false;
    };
    const auto watch = std::make_shared<Watch>(socket.get_executor());
    const auto subscriber = hub.subscribe([watch] { watch->wake.cancel(); });
    // Unsubscribes on every way out, a failed write or a destroyed coroutine included, so the hub
    // keeps no entry without a writer.
    struct Leave {
        EventHub& hub;
        EventHub::Handle handle;
        ~Leave() { hub.unsubscribe(handle); }
    } leave{hub, subscriber};
    // The client sends nothing more on this connection: readable means it has gone, and its
    // stream stops collecting events at once instead of at the next failed write.
    socket.async_wait(tcp::socket::wait_read, [watch](boost::system::error_code) {
        watch->closed = true;
        watch->wake.cancel();
    });

    // Assigned, not appended: the coroutine has not suspended since it subscribed, so no event can
    // be waiting yet, and the greeting goes out first.
    subscriber->pending = hub.frame("server.connected", nlohmann::json::object());
    std::string writing;
    while (!watch->closed) {
        if (subscriber->pending.empty()) {
            watch->wake.expires_after(heartbeat_interval);
            // Cancelling the timer ends this wait with an error, which is how an event or the
            // close watch gets through. A wake-up that comes during a write finds no wait to
            // cancel, but nothing is lost, since both conditions are read again before the next
            // wait.
            auto [ec] = co_await watch->wake.async_wait(as_result);
            // Woken early by an event or the close watch, or timed out with nothing to say.
            if (!ec && subscriber->pending.empty()) {
                subscriber->pending = hub.frame("server.heartbeat", nlohmann::json::object());
            }
            continue;
        }
        writing.clear();
        // The buffer being written must not change until the write completes, while publish may
        // append to pending meanwhile. Swapping keeps the two apart, and events that gather during
        // one write leave together in the next.
        writing.swap(subscriber->pending);
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(writing), as_result);
        (void)n;
        if (ec) co_return;
    }
}

// Header names in lower case, so tests read them as any HTTP library would give them.
std::map<std::string, std::string> headers_of(const Request& request) {
    std::map<std::string, std::string> headers;
    for (const auto& field : request) {
        // A header sent more than once keeps its last value.
        headers[common::ascii_lower(field.name_string())] = std::string(field.value());
    }
    return headers;
}

awaitable<void> serve(tcp::socket accepted, const RouteTable& routes, EventHub& hub,
                      std::shared_ptr<RequestLog> log, bool print_logs,
                      const common::net::ServerLimits& limits,
                      std::shared_ptr<common::net::ReadDeadlines> deadlines,
                      common::net::ConnectionSlots::Slot slot) {
    common::net::ReadySocket stream(std::move(accepted));
    tcp::socket& socket = stream.next_layer();
    common::net::ReadDeadlines::Watch deadline(*deadlines, socket);
    // Kept across requests, because a read may already have taken in the start of the next one;
    // the parser, in contrast, serves a single message.
    beast::flat_buffer buffer;
    // False for the connection's first request and true for each later one.
    for (bool answered = false;; answered = true) {
        http::request_parser<http::string_body> parser;
        if (co_await common::net::read_request_head(stream, buffer, parser, limits, slot, deadline, answered))
            co_return;
        if (!parser.is_done()) {
            const auto body_error =
                co_await common::net::read_request_body(stream, buffer, parser, limits, slot, deadline);
            if (body_error) co_return;
        }
        Request request = parser.release();
        if (print_logs) {
            std::cerr << "INFO service=server method=" << request.method_string()
                      << " path=" << request.target() << std::endl;
        }
        // The target and the path are views into the request, which therefore has to stay in place
        // until the reply is done. For "/a?b=1" the mark is 2, the path "/a" and the query "b=1";
        // without a question mark the path is the whole target.
        const std::string_view target = request.target();
        const std::size_t mark = target.find('?');
        const std::string_view path = target.substr(0, mark);
        const std::string method(request.method_string());

        // Answered before the logging below, so reading the log adds no entry to it.
        if (method == "GET" && path == "/__standin/requests") {
            // Named, not a temporary in the co_await's arguments: GCC 12 mishandles those.
            const Reply recorded{200, log->all(), {}};
            const bool again = co_await send_json(socket, request, recorded);
            if (!again) co_return;
            continue;
        }
        auto headers = headers_of(request);
        // Logged before the route is looked up, so requests without a route or with a broken body
        // are recorded too. The headers must be read here, as they are moved into the call further
        // down.
        log->add(method, path, mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1),
                 headers, request.body());
        if (method == "GET" && path == "/global/event") {
            co_await event_stream(socket, request.version(), hub);
            co_return;
        }
        const auto found = routes.match(method, path);
        Reply reply;
        if (!found) {
            reply = not_found("no route for " + method + " " + std::string(path));
        } else {
            Call call;
            call.params = std::move(found->second);
            call.headers = std::move(headers);
            if (mark != std::string_view::npos) call.query = parse_query(target.substr(mark + 1));
            bool body_ok = true;
            if (!request.body().empty()) {
                // With exceptions off, text that is not JSON gives a discarded value, answered as
                // a bad request without running the handler. An empty body is not parsed and
                // counts as valid.
                call.body = nlohmann::json::parse(request.body(), nullptr, false);
                body_ok = !call.body.is_discarded();
            }
            reply = body_ok ? (*found->first)(call) : bad_request("the body is not JSON");
        }
        // Holds the reply back until the hook is called. The timer never expires by itself, so
        // only the cancel ends the wait. If the hook is called before the wait starts, the cancel
        // has nothing to end, but the flag is already set and the loop is skipped.
        if (reply.written_when) {
            // Shared with the caller's hook, which may be told after this connection has gone.
            auto gate = std::make_shared<asio::steady_timer>(socket.get_executor(),
                                                             asio::steady_timer::time_point::max());
            auto open = std::make_shared<bool>(false);
            reply.written_when([gate, open] {
                *open = true;
                gate->cancel();
            });
            while (!*open) {
                auto [ec] = co_await gate->async_wait(as_result);
                (void)ec;
            }
        }
        const bool again = co_await send_json(socket, request, reply);
        // Runs once the write has ended, even if it failed, so it must come before the early
        // return.
        if (reply.after) reply.after();
        if (!again) co_return;
    }
}

}  // namespace

awaitable<void> accept_loop(tcp::acceptor& acceptor, const RouteTable& routes, EventHub& hub, bool print_logs,
                            const common::net::ServerLimits& limits) {
    // Shared with each connection, which may outlive this loop.
    const auto log = std::make_shared<RequestLog>();
    common::net::ConnectionSlots slots(limits.max_connections);
    const auto deadlines = std::make_shared<common::net::ReadDeadlines>(acceptor.get_executor());
    for (;;) {
        auto accepted = co_await common::net::accept_connection(acceptor, acceptor.get_executor(), limits);
        // Ends only the accepting; connections already started run on.
        if (accepted.error) co_return;
        auto slot = common::net::admit(slots, accepted.socket);
        if (!slot) continue;
        asio::co_spawn(acceptor.get_executor(),
                       serve(std::move(accepted.socket), routes, hub, log, print_logs, limits, deadlines,
                             std::move(*slot)),
                       asio::detached);
    }
}

}  // namespace standin
