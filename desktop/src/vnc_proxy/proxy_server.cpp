#include "vnc_proxy/proxy_server.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/net/guarded_io.hpp"
#include "common/text.hpp"
#include "vnc_proxy/bridge.hpp"
#include "vnc_proxy/console.hpp"
#include "vnc_proxy/proxy_context.hpp"
#include "vnc_proxy/relay_forward.hpp"
#include "vnc_proxy/relay_rules.hpp"

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
// Cookie-heavy pages send large heads; bodies are buffered whole with no limit.
constexpr std::uint32_t k_header_limit = 1024 * 1024;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Connection {
    Connection(tcp::socket socket, common::net::ConnectionSlots::Slot held,
               std::shared_ptr<common::net::CurlDriver> d)
        : stream(std::move(socket)), slot(std::move(held)), driver(std::move(d)) {}
    beast::tcp_stream stream;
    common::net::ConnectionSlots::Slot slot;          ///< passed on to the bridge after an upgrade
    std::shared_ptr<common::net::CurlDriver> driver;  ///< the lane's, on the same strand
    // Touched on the connection's strand only.
    bool idle = true;
    bool upgraded = false;
};

}  // namespace

/// An executor that runs one handler at a time (a context run by one thread, or a strand), with
/// its own libcurl driver. Each browser connection lives on one lane: its requests go out on that
/// lane's pooled connections without changing threads.
struct Lane {
    asio::any_io_executor executor;
    std::shared_ptr<common::net::CurlDriver> driver;
};

struct ProxyServer : std::enable_shared_from_this<ProxyServer> {
    ProxyServer(asio::io_context& io, ProxyContext ctx, std::uint16_t listen_port,
                std::shared_ptr<asio::ssl::context> bridge_tls, const std::string& extra_ca_pem,
                const common::net::ServerLimits& server_limits,
                const std::vector<asio::io_context*>& lane_contexts)
        : strand(asio::make_strand(io)),
          acceptor(strand),
          context(std::move(ctx)),
          port(listen_port),
          tls(std::move(bridge_tls)),
          policy(relay_policy(extra_ca_pem)),
          limits(server_limits),
          slots(server_limits.max_connections) {
        for (asio::io_context* lane_context : lane_contexts) {
            asio::any_io_executor executor = lane_context->get_executor();
            lanes.push_back(Lane{executor, common::net::CurlDriver::create(executor)});
        }
        // Without lanes of their own: one strand per thread of the runtime it is likely to have.
        const unsigned count = lanes.empty() ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u) : 0u;
        for (unsigned i = 0; i < count; ++i) {
            asio::any_io_executor lane_strand = asio::make_strand(io);
            lanes.push_back(Lane{lane_strand, common::net::CurlDriver::create(lane_strand)});
        }
    }

    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    ProxyContext context;
    std::uint16_t port;
    std::shared_ptr<asio::ssl::context> tls;
    common::net::CurlPolicy policy;
    std::vector<Lane> lanes;
    std::size_t next_lane = 0;  // on the acceptor's strand
    common::net::ServerLimits limits;
    common::net::ConnectionSlots slots;
    std::atomic<bool> stopping{false};
    std::mutex connections_lock;
    std::vector<std::weak_ptr<Connection>> connections;

    void track(const std::shared_ptr<Connection>& connection) {
        std::lock_guard guard(connections_lock);
        std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
        connections.push_back(connection);
    }

    void forget(const Connection* connection) {
        std::lock_guard guard(connections_lock);
        std::erase_if(connections, [connection](const auto& weak) {
            auto held = weak.lock();
            return !held || held.get() == connection;
        });
    }

    // Stops accepting, closes idle connections now and busy ones after their current request.
    void shut_down() {
        if (stopping.exchange(true)) return;
        asio::post(strand, [self = shared_from_this()] {
            error_code ignored;
            self->acceptor.close(ignored);
        });
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard guard(connections_lock);
            for (auto& weak : connections) {
                if (auto held = weak.lock()) open.push_back(std::move(held));
            }
        }
        for (auto& connection : open) {
            asio::post(connection->stream.get_executor(), [connection] {
                if (connection->idle && !connection->upgraded) {
                    error_code ignored;
                    connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                    connection->stream.socket().close(ignored);
                }
            });
        }
    }
};

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
    if (this != &other) {
        send();
        m_server = std::move(other.m_server);
        other.m_server.reset();
    }
    return *this;
}

ShutdownSender::~ShutdownSender() {
    send();
}

bool ShutdownSender::send() {
    auto server = m_server.lock();
    m_server.reset();
    if (!server) return false;
    server->shut_down();
    return true;
}

namespace {

Response bare(unsigned status, const Request& request) {
    Response response;
    response.version(11);
    response.result(status);
    response.keep_alive(request.keep_alive());
    response.content_length(0);
    return response;
}

Response plain_text(unsigned status, std::string text, const Request& request) {
    Response response;
    response.version(11);
    response.result(status);
    response.keep_alive(request.keep_alive());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(text);
    response.prepare_payload();
    return response;
}

std::optional<std::string_view> first_line(const Request& request, http::field name) {
    auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

std::vector<std::string_view> all_lines(const Request& request, http::field name) {
    std::vector<std::string_view> lines;
    auto [begin, end] = request.equal_range(name);
    for (auto it = begin; it != end; ++it) lines.emplace_back(it->value().data(), it->value().size());
    return lines;
}

// The handshake checks, in order; the first failure is answered with its status and text.
std::optional<Response> handshake_rejection(const Request& request) {
    if (request.method() != http::verb::get) return plain_text(405, "Request method must be `GET`", request);
    auto connection = first_line(request, http::field::connection);
    const std::string lowered = common::ascii_lower(connection.value_or(""));
    if (!connection || lowered.find("upgrade") == std::string::npos) {
        return plain_text(400, "Connection header did not include 'upgrade'", request);
    }
    if (!first_line(request, http::field::sec_websocket_key)) {
        return plain_text(400, "`Sec-WebSocket-Key` header missing", request);
    }
    if (first_line(request, http::field::sec_websocket_version) != std::optional<std::string_view>("13")) {
        return plain_text(400, "`Sec-WebSocket-Version` header did not include '13'", request);
    }
    // Only an HTTP/1.1 connection can switch protocols.
    if (request.version() != 11) {
        return plain_text(426, "WebSocket request couldn't be upgraded since no upgrade state was present",
                          request);
    }
    return std::nullopt;
}

bool dropped_towards_target(std::string_view name) {
    return common::iequals_ascii(name, "host") || common::iequals_ascii(name, "connection") ||
           common::iequals_ascii(name, "keep-alive") || common::iequals_ascii(name, "transfer-encoding");
}

bool dropped_towards_browser(std::string_view name) {
    return common::iequals_ascii(name, "transfer-encoding") ||
           common::iequals_ascii(name, "x-frame-options") ||
           common::iequals_ascii(name, "content-security-policy");
}

}  // namespace

/// Forwards one plain request to the target origin through the connection's lane and builds the
/// browser's answer.
asio::awaitable<Response> proxy_http_request(const ProxyContext& context, common::net::CurlDriver& driver,
                                             const common::net::CurlPolicy& policy, Request request) {
    const std::string origin = context.target_origin.read();
    const std::string token = context.auth_token.read();
    const std::string device_id = context.device_id.read();

    auto send_failure = [&](std::string_view description) {
        print_failure_line(fmt::format("HTTP 转发失败: {}", description));
        return bare(502, request);
    };
    if (!is_sendable_header_value(token)) {
        co_return send_failure("the token holds a byte that a header value cannot carry");
    }
    if (!is_sendable_header_value(device_id)) {
        co_return send_failure("the device id holds a byte that a header value cannot carry");
    }

    ForwardRequest forward_request;
    forward_request.method = std::string(request.method_string());
    auto target = request.target();
    forward_request.url = origin + path_and_query(std::string_view(target.data(), target.size()));
    for (const auto& field : request) {
        std::string_view name(field.name_string().data(), field.name_string().size());
        if (dropped_towards_target(name) || common::iequals_ascii(name, "authorization")) continue;
        if (!device_id.empty() && common::iequals_ascii(name, "device-id")) continue;
        forward_request.headers.emplace_back(std::string(name), std::string(field.value()));
    }
    forward_request.headers.emplace_back("authorization", "Bearer " + token);
    if (!device_id.empty()) forward_request.headers.emplace_back("device-id", device_id);
    forward_request.body = std::move(request.body());

    ForwardOutcome outcome = co_await vnc_proxy::forward(driver, policy, std::move(forward_request));
    if (!outcome) {
        if (outcome.error().stage == ForwardError::Stage::body) {
            print_failure_line(fmt::format("读取响应体失败: {}", outcome.error().description));
            co_return bare(502, request);
        }
        co_return send_failure(outcome.error().description);
    }

    ForwardResponse& answer = *outcome;
    Response response;
    response.version(11);
    response.result(answer.status);
    bool has_length = false;
    for (auto& [name, value] : answer.headers) {
        if (dropped_towards_browser(name)) continue;
        if (common::iequals_ascii(name, "content-length")) has_length = true;
        response.insert(name, value);
    }
    const bool head = request.method() == http::verb::head;
    const bool bodiless = answer.status / 100 == 1 || answer.status == 204 || answer.status == 304;
    if (head || bodiless) {
        // The target's length stays as it sent it; nothing follows the head.
        answer.body.clear();
    } else if (!has_length || response[http::field::content_length] != std::to_string(answer.body.size())) {
        response.content_length(answer.body.size());
    }
    response.body() = std::move(answer.body);
    co_return response;
}

namespace {

// Runs a bridge while it keeps its connection's place in the count.
asio::awaitable<void> holding(common::net::ConnectionSlots::Slot slot, asio::awaitable<void> bridge) {
    (void)slot;
    co_await std::move(bridge);
}

// The bytes of a handshake answer without the server library's `Server` line.
std::string without_server_line(std::string head) {
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        std::size_t line = at + 2;
        if (head.compare(line, 7, "Server:") == 0) {
            std::size_t end = head.find("\r\n", line);
            if (end == std::string::npos) break;
            head.erase(line, end + 2 - line);
            break;
        }
        at = line;
    }
    return head;
}

/// Answers an upgrade request: the handshake checks, then the switch and the bridge's start.
/// Answers true when the connection has left the server.
asio::awaitable<bool> proxy_route(std::shared_ptr<ProxyServer> server, std::shared_ptr<Connection> connection,
                                  Request& request, bool& keep_open) {
    if (auto rejection = handshake_rejection(request)) {
        keep_open = rejection->keep_alive();
        auto [ec, written] = co_await http::async_write(connection->stream, *rejection, as_result);
        (void)written;
        if (ec) keep_open = false;
        co_return false;
    }
    const ProxyContext& context = server->context;
    const std::string origin = context.target_origin.read();
    std::string token = context.auth_token.read();
    std::string device_id = context.device_id.read();
    auto target = request.target();
    std::string target_url =
        websocket_target(origin, path_and_query(std::string_view(target.data(), target.size())));
    auto lines = all_lines(request, http::field::sec_websocket_protocol);
    std::vector<std::string> protocols = protocol_list(lines);
    std::optional<std::string> selected = selected_subprotocol(lines, protocols);

    connection->upgraded = true;
    server->forget(connection.get());
    BrowserSocket socket(HandshakeStream(std::move(connection->stream)));
    socket.set_option(websocket::stream_base::decorator([selected](websocket::response_type& response) {
        if (selected) response.set(http::field::sec_websocket_protocol, *selected);
    }));
    socket.next_layer().start_capture();
    auto [accept_error] = co_await socket.async_accept(request, as_result);
    std::string answer = without_server_line(socket.next_layer().take_captured());
    auto [write_error, written] =
        co_await asio::async_write(socket.next_layer().next_layer(), asio::buffer(answer), as_result);
    (void)written;
    if (accept_error || write_error) co_return true;
    auto executor = socket.get_executor();
    asio::co_spawn(executor,
                   holding(std::move(connection->slot),
                           proxy_websocket(std::move(socket), std::move(target_url), std::move(token),
                                           std::move(device_id), std::move(protocols), server->tls)),
                   asio::detached);
    co_return true;
}

/// The layer in front of the route: upgrades go to the route, all else is forwarded.
asio::awaitable<bool> proxy_dispatch(std::shared_ptr<ProxyServer> server,
                                     std::shared_ptr<Connection> connection, Request& request,
                                     bool& keep_open) {
    if (is_websocket_upgrade(first_line(request, http::field::upgrade))) {
        co_return co_await proxy_route(std::move(server), std::move(connection), request, keep_open);
    }
    const bool wants_open = request.keep_alive();
    Response response =
        co_await proxy_http_request(server->context, *connection->driver, server->policy, std::move(request));
    keep_open = wants_open && response.keep_alive();
    auto [ec, written] = co_await http::async_write(connection->stream, response, as_result);
    (void)written;
    if (ec) keep_open = false;
    co_return false;
}

asio::awaitable<void> serve_connection(std::shared_ptr<ProxyServer> server,
                                       std::shared_ptr<Connection> connection) {
    beast::flat_buffer buffer;
    bool left = false;
    for (bool answered = false; !server->stopping.load(); answered = true) {
        connection->idle = true;
        http::request_parser<http::string_body> parser;
        parser.header_limit(k_header_limit);
        parser.body_limit(boost::none);
        const auto head_error = co_await common::net::read_request_head(
            connection->stream, buffer, parser, server->limits, connection->slot, answered);
        connection->idle = false;
        if (head_error) {
            if (head_error != http::error::end_of_stream && head_error != asio::error::operation_aborted &&
                head_error != beast::error::timeout && head_error != asio::error::connection_reset &&
                head_error != asio::error::eof && connection->stream.socket().is_open()) {
                Request empty;
                Response refusal = bare(400, empty);
                refusal.keep_alive(false);
                (void)co_await http::async_write(connection->stream, refusal, as_result);
            }
            break;
        }
        // Only the relay's own names reach it: a page under another name must not borrow the token.
        {
            const auto& head = parser.get();
            auto host = first_line(head, http::field::host);
            if (!host || !is_relay_host(*host, server->port)) {
                Response refusal = bare(403, head);
                refusal.keep_alive(false);
                (void)co_await http::async_write(connection->stream, refusal, as_result);
                break;
            }
        }
        if (!parser.is_done()) {
            auto [body_error, body_size] =
                co_await http::async_read(connection->stream, buffer, parser, as_result);
            (void)body_size;
            if (body_error) {
                const auto& head = parser.get();
                if (!is_websocket_upgrade(first_line(head, http::field::upgrade))) {
                    Response refusal = bare(400, head);
                    refusal.keep_alive(false);
                    (void)co_await http::async_write(connection->stream, refusal, as_result);
                }
                break;
            }
        }
        Request request = parser.release();
        bool keep_open = false;
        left = co_await proxy_dispatch(server, connection, request, keep_open);
        if (left || !keep_open) break;
    }
    if (!left) {
        error_code ignored;
        connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        connection->stream.socket().close(ignored);
        server->forget(connection.get());
    }
}

asio::awaitable<void> accept_loop(std::shared_ptr<ProxyServer> server) {
    while (!server->stopping.load()) {
        const Lane& lane = server->lanes[server->next_lane++ % server->lanes.size()];
        auto accepted =
            co_await common::net::accept_connection(server->acceptor, lane.executor, server->limits);
        if (accepted.error) break;
        auto slot = common::net::admit(server->slots, accepted.socket);
        if (!slot) continue;
        error_code ignored;
        // Answers and WebSocket frames are small writes that must go out at once.
        accepted.socket.set_option(tcp::no_delay(true), ignored);
        auto connection =
            std::make_shared<Connection>(std::move(accepted.socket), std::move(*slot), lane.driver);
        server->track(connection);
        asio::co_spawn(connection->stream.get_executor(), serve_connection(server, connection),
                       asio::detached);
    }
    error_code ignored;
    server->acceptor.close(ignored);
}

}  // namespace

common::result<ShutdownSender> start_proxy_server(asio::io_context& io, std::uint16_t port,
                                                  const ProxyContext& context,
                                                  const std::string& extra_ca_pem,
                                                  const common::net::ServerLimits& limits,
                                                  const std::vector<asio::io_context*>& lanes) {
    auto server = std::make_shared<ProxyServer>(io, context, port, make_bridge_tls(extra_ca_pem),
                                                extra_ca_pem, limits, lanes);
    error_code ec;
    // Parsed as an address, never looked up by name.
    auto address = asio::ip::make_address(fmt::format("127.0.0.1"), ec);
    tcp::endpoint endpoint(address, port);
    server->acceptor.open(endpoint.protocol(), ec);
    if (!ec) server->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) server->acceptor.bind(endpoint, ec);
    if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return common::fail("无法绑定代理端口");
    // The server task keeps itself alive; only a weak reference goes to the sender.
    asio::co_spawn(server->strand, accept_loop(server), asio::detached);
    return ShutdownSender(server);
}

}  // namespace tarnwick::vnc_proxy
