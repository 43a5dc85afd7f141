#include <charconv>
#include <deque>

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/result.hpp"
#include "common/text.hpp"
#include "vnc_proxy/bridge.hpp"
#include "vnc_proxy/builtin_roots.hpp"
#include "vnc_proxy/console.hpp"
#include "vnc_proxy/relay_rules.hpp"

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t k_message_limit = 64u * 1024 * 1024;
constexpr auto k_close_wait = std::chrono::seconds(1);
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

struct TargetUrl {
    std::string scheme;
    std::string host;       // as written, brackets of an IPv6 literal included
    std::string port_text;  // empty when the URL names none
    std::string target;     // path and query
};

// A small reader for the one kind of URL the bridge is given: scheme "://" authority path-and-query.
common::result<TargetUrl> parse_target(std::string_view url) {
    auto separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return common::fail("relative URL without a base");
    TargetUrl parsed;
    parsed.scheme = common::ascii_lower(url.substr(0, separator));
    auto rest = url.substr(separator + 3);
    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    auto tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos) return common::fail("user information is not allowed");
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return common::fail("invalid IPv6 address");
        host = authority.substr(0, close + 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return common::fail("invalid port number");
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || host == "[]") return common::fail("empty host");
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
            return common::fail("invalid port number");
        }
    }
    parsed.host = std::string(host);
    parsed.port_text = std::string(port);
    auto fragment = tail.find('#');
    if (fragment != std::string_view::npos) tail = tail.substr(0, fragment);
    if (tail.empty()) {
        parsed.target = "/";
    } else if (tail.front() == '?') {
        parsed.target = "/" + std::string(tail);
    } else {
        parsed.target = std::string(tail);
    }
    return parsed;
}

std::string unbracketed(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// One queued ping or pong for a side.
struct ControlFrame {
    bool ping = true;
    std::string payload;
};

template <class TargetSocket>
struct Bridge : std::enable_shared_from_this<Bridge<TargetSocket>> {
    Bridge(BrowserSocket b, TargetSocket t) : browser(std::move(b)), target(std::move(t)) {}

    BrowserSocket browser;
    TargetSocket target;
    bool ended = false;
    // Set once a close was received on either side: the other direction then ends quietly.
    bool closing = false;
    std::deque<ControlFrame> to_browser;
    std::deque<ControlFrame> to_target;
    bool browser_control_busy = false;
    bool target_control_busy = false;

    // Releases both connections at once; pending operations on them end with an error.
    void teardown() {
        if (ended) return;
        ended = true;
        error_code ignored;
        beast::get_lowest_layer(browser).socket().close(ignored);
        beast::get_lowest_layer(target).socket().close(ignored);
    }
};

template <class Socket>
asio::awaitable<void> drain_controls(std::shared_ptr<void> keep, Socket& socket,
                                     std::deque<ControlFrame>& queue, bool& busy) {
    while (!queue.empty()) {
        ControlFrame frame = std::move(queue.front());
        queue.pop_front();
        websocket::ping_data payload;
        if (frame.payload.size() <= payload.max_size())
            payload.assign(frame.payload.data(), frame.payload.size());
        auto [ec] = frame.ping ? co_await socket.async_ping(payload, as_result)
                               : co_await socket.async_pong(payload, as_result);
        if (ec) break;
    }
    queue.clear();
    busy = false;
    (void)keep;
}

// Forwards the ping and pong frames that one side receives to the other side.
template <class Source, class Destination>
void forward_controls(const std::shared_ptr<void>& keep, Source& source, Destination& destination,
                      std::deque<ControlFrame>& queue, bool& busy, const bool& ended) {
    std::weak_ptr<void> weak = keep;
    source.control_callback(
        [weak, &destination, &queue, &busy, &ended](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::close || ended) return;
            auto owner = weak.lock();
            if (!owner) return;
            queue.push_back(ControlFrame{kind == websocket::frame_type::ping, std::string(payload)});
            if (busy) return;
            busy = true;
            asio::co_spawn(destination.get_executor(), drain_controls(owner, destination, queue, busy),
                           asio::detached);
        });
}

template <class TargetSocket, class Source, class Destination>
asio::awaitable<void> one_direction(std::shared_ptr<Bridge<TargetSocket>> bridge, Source& source,
                                    Destination& destination) {
    beast::flat_buffer buffer;
    while (!bridge->ended) {
        auto [read_error, size] = co_await source.async_read(buffer, as_result);
        if (read_error) {
            if (read_error == websocket::error::closed && !bridge->closing && !bridge->ended) {
                bridge->closing = true;
                // Pass the close on without its code and reason; the peer's reply is awaited briefly.
                asio::steady_timer timer(co_await asio::this_coro::executor, k_close_wait);
                timer.async_wait([weak = std::weak_ptr(bridge)](error_code ec) {
                    if (ec) return;
                    if (auto b = weak.lock()) b->teardown();
                });
                (void)co_await destination.async_close(websocket::close_reason{}, as_result);
                timer.cancel();
            }
            break;
        }
        destination.text(source.got_text());
        auto [write_error, written] = co_await destination.async_write(buffer.data(), as_result);
        (void)written;
        (void)size;
        if (write_error) break;
        buffer.consume(buffer.size());
    }
    bridge->teardown();
}

template <class TargetSocket>
asio::awaitable<void> run_bridge(std::shared_ptr<Bridge<TargetSocket>> bridge) {
    using namespace asio::experimental::awaitable_operators;
    bridge->browser.read_message_max(k_message_limit);
    bridge->target.read_message_max(k_message_limit);
    forward_controls(bridge, bridge->browser, bridge->target, bridge->to_target, bridge->target_control_busy,
                     bridge->ended);
    forward_controls(bridge, bridge->target, bridge->browser, bridge->to_browser,
                     bridge->browser_control_busy, bridge->ended);
    co_await (one_direction(bridge, bridge->browser, bridge->target) &&
              one_direction(bridge, bridge->target, bridge->browser));
    bridge->browser.control_callback();
    bridge->target.control_callback();
}

// The target's WebSocket handshake, with the relay's headers and the subprotocol rule.
template <class TargetSocket>
asio::awaitable<error_code> target_handshake(TargetSocket& socket, const TargetUrl& url,
                                             const std::string& token, const std::string& device_id,
                                             const std::vector<std::string>& protocols,
                                             std::string& failure) {
    socket.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
        request.erase(http::field::user_agent);
        request.insert("authorization", "Bearer " + token);
        if (!device_id.empty()) request.insert("device-id", device_id);
        if (!protocols.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < protocols.size(); ++i) {
                if (i > 0) joined += ", ";
                joined += protocols[i];
            }
            request.insert("Sec-WebSocket-Protocol", joined);
        }
    }));
    std::string host_header = url.port_text.empty() ? url.host : url.host + ":" + url.port_text;
    websocket::response_type answer;
    auto [ec] = co_await socket.async_handshake(answer, host_header, url.target, as_result);
    if (ec) co_return ec;
    auto chosen = answer.find(http::field::sec_websocket_protocol);
    if (protocols.empty()) {
        if (chosen != answer.end()) {
            failure = "the target named a subprotocol that was not offered";
            co_return websocket::error::upgrade_declined;
        }
    } else if (chosen == answer.end() || std::find(protocols.begin(), protocols.end(),
                                                   std::string(chosen->value())) == protocols.end()) {
        failure = "the target did not name one of the offered subprotocols";
        co_return websocket::error::upgrade_declined;
    }
    co_return error_code{};
}

void report_connect_failure(std::string_view description) {
    print_failure_line(fmt::format("WebSocket 连接目标失败: {}", description));
}

}  // namespace

std::shared_ptr<asio::ssl::context> make_bridge_tls(const std::string& extra_ca_pem) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_verify_mode(asio::ssl::verify_peer);
    X509_STORE* store = SSL_CTX_get_cert_store(context->native_handle());
    auto add_all = [store](std::string_view pem) {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (bio == nullptr) return;
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        BIO_free(bio);
    };
    add_all(builtin_root_certificates());
    if (!extra_ca_pem.empty()) add_all(extra_ca_pem);
    return context;
}

asio::awaitable<void> proxy_websocket(BrowserSocket socket, std::string target_url, std::string token,
                                      std::string device_id, std::vector<std::string> protocols,
                                      std::shared_ptr<asio::ssl::context> tls) {
    auto parsed = parse_target(target_url);
    if (!parsed) {
        print_failure_line(fmt::format("构建 WebSocket 请求失败: {}", parsed.error()));
        co_return;
    }
    const TargetUrl& url = *parsed;
    if (url.scheme != "ws" && url.scheme != "wss") {
        report_connect_failure(fmt::format("unsupported scheme: {}", url.scheme));
        co_return;
    }
    if (!is_sendable_header_value(token)) {
        report_connect_failure("the token holds a byte that a header value cannot carry");
        co_return;
    }
    if (!is_sendable_header_value(device_id)) {
        report_connect_failure("the device id holds a byte that a header value cannot carry");
        co_return;
    }

    auto executor = socket.get_executor();
    std::string port = url.port_text.empty() ? (url.scheme == "wss" ? "443" : "80") : url.port_text;
    std::string host = unbracketed(url.host);
    tcp::resolver resolver(executor);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, port, as_result);
    if (resolve_error) {
        report_connect_failure(resolve_error.message());
        co_return;
    }
    if (endpoints.empty()) {
        report_connect_failure("could not resolve to any address");
        co_return;
    }

    std::string failure;
    if (url.scheme == "ws") {
        websocket::stream<beast::tcp_stream> target(executor);
        auto [connect_error, endpoint] =
            co_await beast::get_lowest_layer(target).async_connect(endpoints, as_result);
        (void)endpoint;
        if (connect_error) {
            report_connect_failure(connect_error.message());
            co_return;
        }
        error_code ignored;
        beast::get_lowest_layer(target).socket().set_option(tcp::no_delay(true), ignored);
        auto ec = co_await target_handshake(target, url, token, device_id, protocols, failure);
        if (ec) {
            report_connect_failure(failure.empty() ? ec.message() : failure);
            co_return;
        }
        auto bridge = std::make_shared<Bridge<decltype(target)>>(std::move(socket), std::move(target));
        co_await run_bridge(bridge);
        co_return;
    }

    using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
    TlsSocket target(executor, *tls);
    auto [connect_error, endpoint] =
        co_await beast::get_lowest_layer(target).async_connect(endpoints, as_result);
    (void)endpoint;
    if (connect_error) {
        report_connect_failure(connect_error.message());
        co_return;
    }
    error_code ignored;
    beast::get_lowest_layer(target).socket().set_option(tcp::no_delay(true), ignored);
    error_code address_error;
    asio::ip::make_address(host, address_error);
    if (address_error) {
        // A name, not an address literal: send it as the server name.
        SSL_set_tlsext_host_name(target.next_layer().native_handle(), host.c_str());
    }
    target.next_layer().set_verify_mode(asio::ssl::verify_peer);
    target.next_layer().set_verify_callback(asio::ssl::host_name_verification(host));
    auto [tls_error] =
        co_await target.next_layer().async_handshake(asio::ssl::stream_base::client, as_result);
    if (tls_error) {
        report_connect_failure(tls_error.message());
        co_return;
    }
    auto ec = co_await target_handshake(target, url, token, device_id, protocols, failure);
    if (ec) {
        report_connect_failure(failure.empty() ? ec.message() : failure);
        co_return;
    }
    auto bridge = std::make_shared<Bridge<TlsSocket>>(std::move(socket), std::move(target));
    co_await run_bridge(bridge);
}

}  // namespace tarnwick::vnc_proxy
