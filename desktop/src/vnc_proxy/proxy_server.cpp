#include "vnc_proxy/proxy_server.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "common/http_fields.hpp"
#include "common/net/as_result.hpp"
#include "common/net/guarded_io.hpp"
#include "common/text.hpp"
#include "vnc_proxy/answer_source.hpp"
#include "vnc_proxy/bridge.hpp"
#include "vnc_proxy/console.hpp"
#include "vnc_proxy/direct_forward.hpp"
#include "vnc_proxy/proxy_context.hpp"
#include "vnc_proxy/relay_forward.hpp"
#include "vnc_proxy/relay_rules.hpp"
#include "vnc_proxy/request_body.hpp"

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

/// An executor that runs one handler at a time (a context run by one thread, or a strand), with
/// its own libcurl driver. Each browser connection lives on one lane: its requests go out
/// without changing threads, to a plain origin on a connection of its own, through libcurl on
/// the lane's.
struct Lane {
    asio::any_io_executor executor;
    std::shared_ptr<common::net::CurlDriver> driver;
    /// The time limits of the lane's browser connections while they wait for a request.
    std::shared_ptr<common::net::ReadDeadlines> deadlines;
};

namespace {

using common::net::as_result;
// Cookie-heavy pages send large heads.
constexpr std::uint32_t k_request_header_limit = 1024 * 1024;

struct Connection {
    Connection(tcp::socket socket, common::net::ConnectionSlots::Slot held, const Lane& own_lane)
        : socket(std::move(socket)), slot(std::move(held)), lane(own_lane), origin_link(own_lane.executor) {}
    common::net::ReadySocket socket;
    common::net::ConnectionSlots::Slot slot;  ///< passed on to the bridge after an upgrade
    const Lane& lane;
    /// This connection's own kept connection to a plain origin.
    OriginLink origin_link;
    // Touched on the connection's executor only.
    bool idle = true;
    bool upgraded = false;
    // Kept between the connection's requests, so that a request allocates little once warm.
    std::string origin, token, device_id, authorization, url;
    LineViews lines;
    AnswerHead head;
    std::string held;
};

}  // namespace

struct ProxyServer : std::enable_shared_from_this<ProxyServer> {
    ProxyServer(asio::io_context& io, ProxyContext ctx, std::uint16_t listen_port,
                std::shared_ptr<asio::ssl::context> bridge_tls, const std::string& extra_ca_pem,
                const common::net::ServerLimits& server_limits,
                const std::vector<asio::io_context*>& lane_contexts, const RelayLimits& own_limits)
        : strand(asio::make_strand(io)),
          acceptor(strand),
          context(std::move(ctx)),
          port(listen_port),
          tls(std::move(bridge_tls)),
          relay_limits(own_limits),
          policy(bounded_policy(relay_policy(extra_ca_pem), own_limits)),
          limits(server_limits),
          slots(server_limits.max_connections) {
        auto add_lane = [this](asio::any_io_executor executor) {
            lanes.push_back(Lane{executor, common::net::CurlDriver::create(executor),
                                 std::make_shared<common::net::ReadDeadlines>(executor)});
        };
        for (asio::io_context* lane_context : lane_contexts) add_lane(lane_context->get_executor());
        // Without lanes of their own: one strand per thread of the runtime it is likely to have.
        const unsigned count = lanes.empty() ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u) : 0u;
        for (unsigned i = 0; i < count; ++i) add_lane(asio::make_strand(io));
    }

    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    ProxyContext context;
    std::uint16_t port;
    std::shared_ptr<asio::ssl::context> tls;
    RelayLimits relay_limits;
    common::net::CurlPolicy policy;
    const bool proxy_configured = http_proxy_configured();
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
            asio::post(connection->socket.get_executor(), [connection] {
                if (connection->idle && !connection->upgraded) {
                    error_code ignored;
                    connection->socket.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
                    connection->socket.next_layer().close(ignored);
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

std::string_view head_view(beast::string_view text) {
    return {text.data(), text.size()};
}

std::optional<std::string_view> first_line(const RequestHead& request, http::field name) {
    auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return head_view(it->value());
}

std::vector<std::string_view> all_lines(const RequestHead& request, http::field name) {
    std::vector<std::string_view> lines;
    auto [begin, end] = request.equal_range(name);
    for (auto it = begin; it != end; ++it) lines.push_back(head_view(it->value()));
    return lines;
}

asio::awaitable<bool> send_text(common::net::ReadySocket& socket, const std::string& bytes) {
    auto [error, written] = co_await asio::async_write(socket.next_layer(), asio::buffer(bytes), as_result);
    (void)written;
    co_return !error;
}

// The handshake checks, in order; the first failure is answered with its status and text.
std::optional<std::string> handshake_rejection(const RequestHead& request) {
    const bool keep = request.keep_alive();
    if (request.method() != http::verb::get) return text_answer(405, "Request method must be `GET`", keep);
    auto connection = first_line(request, http::field::connection);
    if (!connection || common::ascii_lower(*connection).find("upgrade") == std::string::npos)
        return text_answer(400, "Connection header did not include 'upgrade'", keep);
    if (!first_line(request, http::field::sec_websocket_key))
        return text_answer(400, "`Sec-WebSocket-Key` header missing", keep);
    if (first_line(request, http::field::sec_websocket_version) != std::optional<std::string_view>("13"))
        return text_answer(400, "`Sec-WebSocket-Version` header did not include '13'", keep);
    // Only an HTTP/1.1 connection can switch protocols.
    if (request.version() != 11)
        return text_answer(426, "WebSocket request couldn't be upgraded since no upgrade state was present",
                           keep);
    return std::nullopt;
}

/// Forwards one plain request to the target origin through the connection's lane and passes
/// the answer on to the browser.
asio::awaitable<Passed> proxy_http_request(ProxyServer& server, Connection& connection,
                                           BrowserRequest& request) {
    const ProxyContext& context = server.context;
    context.target_origin.read_into(connection.origin);
    context.auth_token.read_into(connection.token);
    context.device_id.read_into(connection.device_id);
    const RequestHead& head = request.head;
    const bool keep_alive = head.keep_alive();

    auto send_failure = [&](std::string_view description) -> asio::awaitable<Passed> {
        print_failure_line(fmt::format("HTTP 转发失败: {}", description));
        const std::string answer = bare_answer(502, keep_alive);
        if (!co_await send_text(connection.socket, answer)) co_return Passed::broken;
        co_return keep_alive ? Passed::whole : Passed::close;
    };
    if (!common::is_http_field_value(connection.token))
        co_return co_await send_failure("the token holds a byte that a header value cannot carry");
    if (!common::is_http_field_value(connection.device_id))
        co_return co_await send_failure("the device id holds a byte that a header value cannot carry");

    const std::string_view target = head_view(head.target());
    std::string rewritten;
    std::string_view path = target;
    if (target.empty() || target.front() != '/') {
        rewritten = path_and_query(target);
        path = rewritten;
    }
    const bool has_device = !connection.device_id.empty();
    bool has_length = false;
    connection.lines.clear();
    for (const auto& field : head) {
        const std::string_view name = head_view(field.name_string());
        if (dropped_towards_target(name) || common::iequals_ascii(name, "authorization")) continue;
        if (has_device && common::iequals_ascii(name, "device-id")) continue;
        if (field.name() == http::field::content_length) has_length = true;
        connection.lines.emplace_back(name, head_view(field.value()));
    }
    connection.authorization.assign("Bearer ").append(connection.token);
    connection.lines.emplace_back("authorization", connection.authorization);
    if (has_device) connection.lines.emplace_back("device-id", connection.device_id);
    connection.url.assign(connection.origin).append(path);

    ForwardRequest forward;
    forward.method = head_view(head.method_string());
    forward.url = connection.url;
    forward.path_and_query = path;
    forward.lines = &connection.lines;
    forward.has_length = has_length;
    forward.body = &request.body;
    forward.head_request = head.method() == http::verb::head;

    const Lane& lane = connection.lane;
    std::unique_ptr<AnswerSource> source;
    if (direct_forwarding_serves(connection.origin, server.proxy_configured)) {
        forward.authority = std::string_view(connection.origin).substr(7);
        source = direct_answer(connection.origin_link, *lane.driver, server.policy, server.relay_limits,
                               forward, connection.head);
    } else {
        source = curl_answer(*lane.driver, server.policy, curl_request(forward), connection.head,
                             forward.head_request);
    }
    co_return co_await pass_answer(connection.socket.next_layer(), *source, connection.head,
                                   server.relay_limits, keep_alive, connection.held);
}

/// Answers an upgrade request: the handshake checks, then the switch and the bridge's start.
/// Answers true when the connection has left the server.
asio::awaitable<bool> proxy_route(std::shared_ptr<ProxyServer> server, std::shared_ptr<Connection> connection,
                                  BrowserRequest& request, bool& keep_open) {
    const RequestHead& head = request.head;
    if (auto rejection = handshake_rejection(head)) {
        const bool sent = co_await send_text(connection->socket, *rejection);
        keep_open = sent && head.keep_alive();
        co_return false;
    }
    const ProxyContext& context = server->context;
    BridgeInputs inputs;
    const std::string origin = context.target_origin.read();
    inputs.token = context.auth_token.read();
    inputs.device_id = context.device_id.read();
    inputs.target_url = websocket_target(origin, path_and_query(head_view(head.target())));
    auto lines = all_lines(head, http::field::sec_websocket_protocol);
    inputs.protocols = protocol_list(lines);
    inputs.selected = selected_subprotocol(lines, inputs.protocols);

    connection->upgraded = true;
    connection->origin_link.drop();
    server->forget(connection.get());
    // The arguments go into the task before it runs: nothing of this statement outlives it.
    auto bridge = accept_and_bridge(std::move(connection->socket), head, std::move(inputs),
                                    std::move(connection->slot), server->tls);
    co_await std::move(bridge);
    co_return true;
}

// Head errors after which the peer is simply gone or was told to go: nothing is answered.
bool quiet(const error_code& error) {
    return error == http::error::end_of_stream || error == asio::error::operation_aborted ||
           error == beast::error::timeout || error == asio::error::connection_reset ||
           error == asio::error::eof;
}

/// Serves the requests of one connection, one after another. Answers true when the connection
/// has left the server (an upgrade).
asio::awaitable<bool> serve_requests(std::shared_ptr<ProxyServer> server,
                                     std::shared_ptr<Connection> connection) {
    beast::flat_buffer buffer;
    BrowserRequest request;
    // Made and ended here, on the connection's lane, which alone touches the lane's limits.
    common::net::ReadDeadlines::Watch deadline(*connection->lane.deadlines, connection->socket.next_layer());
    auto refuse = [&](unsigned status) -> asio::awaitable<void> {
        const std::string answer = bare_answer(status, false);
        (void)co_await send_text(connection->socket, answer);
    };
    for (bool answered = false; !server->stopping.load(); answered = true) {
        connection->idle = true;
        HeadParser parser;
        parser.header_limit(k_request_header_limit);
        // A larger announced body is refused before a byte of it is read.
        parser.body_limit(server->relay_limits.request_body_limit);
        const auto head_error = co_await common::net::read_request_head(
            connection->socket, buffer, parser, server->limits, connection->slot, deadline, answered);
        connection->idle = false;
        if (head_error) {
            if (head_error == http::error::body_limit) {
                co_await refuse(413);
            } else if (!quiet(head_error) && connection->socket.next_layer().is_open()) {
                co_await refuse(400);
            }
            co_return false;
        }
        {
            const auto& head = parser.get();
            // Two Host lines name two hosts: which one the request is for is not the relay's guess.
            auto [first_host, end_hosts] = head.equal_range(http::field::host);
            if (first_host != end_hosts && std::next(first_host) != end_hosts) {
                co_await refuse(400);
                co_return false;
            }
            // A body framed in a way the relay does not read must not go on as an empty one,
            // leaving its bytes to be read as the next request.
            std::vector<std::string_view> codings;
            for (auto [line, end] = head.equal_range(http::field::transfer_encoding); line != end; ++line)
                codings.push_back(head_view(line->value()));
            if (!is_chunked_or_unframed(codings)) {
                co_await refuse(400);
                co_return false;
            }
            // Only the relay's own names reach it: a page under another name must not borrow the token.
            if (first_host == end_hosts || !is_relay_host(head_view(first_host->value()), server->port)) {
                co_await refuse(403);
                co_return false;
            }
        }
        const bool upgrade = is_websocket_upgrade(first_line(parser.get(), http::field::upgrade));
        if (const auto body_error =
                co_await read_request_rest(connection->socket, buffer, parser, request, server->relay_limits,
                                           server->limits, connection->slot, deadline)) {
            // A body that stopped arriving has its connection closed already.
            if (!upgrade && body_error != beast::error::timeout &&
                body_error != asio::error::operation_aborted)
                co_await refuse(body_error == http::error::body_limit ? 413 : 400);
            co_return false;
        }
        if (upgrade) {
            bool keep_open = false;
            if (co_await proxy_route(server, connection, request, keep_open)) co_return true;
            if (!keep_open) co_return false;
            continue;
        }
        if (co_await proxy_http_request(*server, *connection, request) != Passed::whole) co_return false;
    }
    co_return false;
}

asio::awaitable<void> serve_connection(std::shared_ptr<ProxyServer> server,
                                       std::shared_ptr<Connection> connection) {
    bool left = false;
    try {
        left = co_await serve_requests(server, connection);
    } catch (const std::exception& failure) {
        // One connection's failure ends that connection only.
        print_failure_line(fmt::format("连接处理失败: {}", failure.what()));
    } catch (...) {
        print_failure_line("连接处理失败: unknown exception");
    }
    if (!left) {
        error_code ignored;
        connection->socket.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
        connection->socket.next_layer().close(ignored);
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
        auto connection = std::make_shared<Connection>(std::move(accepted.socket), std::move(*slot), lane);
        server->track(connection);
        asio::co_spawn(connection->socket.get_executor(), serve_connection(server, connection),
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
                                                  const std::vector<asio::io_context*>& lanes,
                                                  const RelayLimits& relay_limits) {
    auto server = std::make_shared<ProxyServer>(io, context, port, make_bridge_tls(extra_ca_pem),
                                                extra_ca_pem, limits, lanes, relay_limits);
    error_code ec;
    // Parsed as an address, never looked up by name.
    auto address = asio::ip::make_address("127.0.0.1", ec);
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
