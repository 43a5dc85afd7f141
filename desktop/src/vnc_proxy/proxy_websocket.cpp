// The bridge itself, against its two ends whatever their streams: the target URL read, the
// target reached, then messages and control frames passed both ways until either side ends.
// GCC 12 takes a coroutine frame's own allocation and release for a mismatched pair once it
// inlines both (a false positive; the frames are Asio's own).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <charconv>
#include <deque>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/http_fields.hpp"
#include "common/net/as_result.hpp"
#include "common/text.hpp"
#include "vnc_proxy/bridge_target.hpp"
#include "vnc_proxy/console.hpp"
#include "vnc_proxy/relay_rules.hpp"

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Set on both ends before the first read; it comes to 67,108,864 bytes for one message.
constexpr std::size_t k_message_limit = 64u * 1024 * 1024;
constexpr auto k_close_wait = std::chrono::seconds(1);
// How often a bridge has its sockets looked at again: a peer's reset that came with its last
// bytes is noticed within this (see ReadySocket).
constexpr auto k_bridge_recheck = std::chrono::seconds(2);
using common::net::as_result;

// Turns "[::1]" into "::1", the bare form that name lookup takes, and leaves any other host as it
// is. The size test keeps a lone "[" from being read as a pair.
std::string unbracketed(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// One queued ping or pong for a side.
struct ControlFrame {
    bool ping = true;
    std::string payload;
};

// Shared by both directions. The running coroutines hold it strongly, while timers and control
// handlers hold it weakly, so a handler kept by an endpoint that the bridge itself owns cannot
// keep the bridge alive.
struct Bridge {
    Bridge(std::unique_ptr<MessageEndpoint> b, std::unique_ptr<MessageEndpoint> t)
        : browser(std::move(b)), target(std::move(t)), recheck(browser->executor()) {}

    std::unique_ptr<MessageEndpoint> browser;
    std::unique_ptr<MessageEndpoint> target;
    // Must stay declared after `browser`: members are initialised in declaration order, and this
    // one takes its executor from there.
    asio::steady_timer recheck;
    bool ended = false;
    // Set once a close was received on either side: the other direction then ends quietly.
    bool closing = false;

    // Releases both connections at once; pending operations on them end with an error.
    void teardown() {
        // Both directions and the close timer can get here, so only the first call acts. The flag
        // is set before the drops, so whatever they wake already sees the bridge as ended.
        if (ended) return;
        ended = true;
        recheck.cancel();
        browser->drop();
        target->drop();
    }
};

// Each round arms the next, until the bridge has ended or is gone. `ended` is tested besides the
// error because a wait that had already expired when teardown cancelled it still reports success.
void keep_rechecking(const std::shared_ptr<Bridge>& bridge) {
    bridge->recheck.expires_after(k_bridge_recheck);
    bridge->recheck.async_wait([weak = std::weak_ptr(bridge)](error_code ec) {
        auto owner = weak.lock();
        if (ec || !owner || owner->ended) return;
        owner->browser->recheck();
        owner->target->recheck();
        keep_rechecking(owner);
    });
}

// The pings and pongs waiting to be sent to one side, sent one at a time.
struct ControlQueue {
    std::deque<ControlFrame> frames;
    // True from the moment a drain is spawned until it finishes, which keeps it to one drain for
    // each direction.
    bool busy = false;
};

// `keep` holds the bridge, and with it the endpoint behind `destination`, alive while a frame is
// being sent. Each frame is moved out of the queue first, since more may be added during the wait.
asio::awaitable<void> drain_controls(std::shared_ptr<Bridge> keep, MessageEndpoint& destination,
                                     std::shared_ptr<ControlQueue> queue) {
    while (!queue->frames.empty() && !keep->ended) {
        ControlFrame frame = std::move(queue->frames.front());
        queue->frames.pop_front();
        if (!co_await destination.control(frame.ping, frame.payload)) break;
    }
    // Frames left after a failed send are dropped. No suspension lies between the loop's last test
    // and the clearing of `busy`, so a handler on the same executor cannot leave a frame stranded
    // here.
    queue->frames.clear();
    queue->busy = false;
}

// Forwards the ping and pong frames that one side receives to the other side.
void forward_controls(const std::shared_ptr<Bridge>& bridge, MessageEndpoint& source,
                      MessageEndpoint& destination) {
    auto queue = std::make_shared<ControlQueue>();
    std::weak_ptr<Bridge> weak = bridge;
    source.on_control([weak, &destination, queue](bool ping, std::string_view payload) {
        auto owner = weak.lock();
        if (!owner || owner->ended) return;
        // The payload is copied because it is only a view, and sending happens later. If a second
        // ping comes while the first is being sent, `busy` is set, so it is just queued and the
        // running drain sends it next.
        queue->frames.push_back(ControlFrame{ping, std::string(payload)});
        if (queue->busy) return;
        queue->busy = true;
        asio::co_spawn(destination.executor(), drain_controls(owner, destination, queue), asio::detached);
    });
}

// Each message is written out before the next is read, so a slow destination holds back its source
// and one buffer is enough. However the loop ends, the teardown after it also ends the other
// direction's pending read or write.
asio::awaitable<void> one_direction(std::shared_ptr<Bridge> bridge, MessageEndpoint& source,
                                    MessageEndpoint& destination) {
    boost::beast::flat_buffer buffer;
    while (!bridge->ended) {
        auto read = co_await source.read(buffer);
        if (read.error) {
            if (read.closed && !bridge->closing && !bridge->ended) {
                // Set before the first suspension below, so if the other direction's read then
                // reports a close too, it skips this branch and does not start a second one.
                bridge->closing = true;
                // Pass the close on without its code and reason; the peer's reply is awaited briefly.
                asio::steady_timer timer(co_await asio::this_coro::executor, k_close_wait);
                // Limits the wait for the peer's reply: after one second the teardown drops both
                // connections, which ends the pending close.
                timer.async_wait([weak = std::weak_ptr(bridge)](error_code ec) {
                    if (ec) return;
                    if (auto b = weak.lock()) b->teardown();
                });
                co_await destination.close();
                timer.cancel();
            }
            break;
        }
        // `read.text` carries the message type across. The buffer is emptied only after the write,
        // and must be, or the next write would begin with the bytes already sent.
        if (!co_await destination.write(buffer.data(), read.text)) break;
        buffer.consume(buffer.size());
    }
    bridge->teardown();
}

// Limits, control handlers and the recheck timer are in place before either direction reads. The
// `&&` resumes once both directions have returned, and the handlers, which refer to the opposite
// endpoint, are then removed.
asio::awaitable<void> run_bridge(std::shared_ptr<Bridge> bridge) {
    using namespace asio::experimental::awaitable_operators;
    bridge->browser->limit_messages(k_message_limit);
    bridge->target->limit_messages(k_message_limit);
    forward_controls(bridge, *bridge->browser, *bridge->target);
    forward_controls(bridge, *bridge->target, *bridge->browser);
    keep_rechecking(bridge);
    co_await (one_direction(bridge, *bridge->browser, *bridge->target) &&
              one_direction(bridge, *bridge->target, *bridge->browser));
    bridge->browser->on_control({});
    bridge->target->on_control({});
}

void report_connect_failure(std::string_view description) {
    print_failure_line(fmt::format("WebSocket 连接目标失败: {}", description));
}

}  // namespace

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
    // Only the authority is searched, so an "@" in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos) return common::fail("user information is not allowed");
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return common::fail("invalid IPv6 address");
        // The brackets stay part of the host, and a port is looked for only after them:
        // "[::1]:5900" gives "[::1]" and "5900", with the address's own colons untouched.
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
    // An empty port, as in "host:", passes just like a missing one; the default is chosen later
    // from the scheme.
    if (!port.empty()) {
        unsigned value = 0;
        // The whole text must be digits: "80x", "+80" and "-1" fail, as does 65536, while 65535
        // passes. The number is only checked; the text is what gets stored.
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

// Owns the browser's endpoint from the start, so every early return releases it, with the reason
// going only to the console. `tls` is dereferenced for "wss" targets alone.
asio::awaitable<void> proxy_websocket(std::unique_ptr<MessageEndpoint> browser, BridgeInputs inputs,
                                      std::shared_ptr<asio::ssl::context> tls) {
    auto parsed = parse_target(inputs.target_url);
    if (!parsed) {
        print_failure_line(fmt::format("构建 WebSocket 请求失败: {}", parsed.error()));
        co_return;
    }
    const TargetUrl& url = *parsed;
    if (url.scheme != "ws" && url.scheme != "wss") {
        report_connect_failure(fmt::format("unsupported scheme: {}", url.scheme));
        co_return;
    }
    if (!common::is_http_field_value(inputs.token)) {
        report_connect_failure("the token holds a byte that a header value cannot carry");
        co_return;
    }
    if (!common::is_http_field_value(inputs.device_id)) {
        report_connect_failure("the device id holds a byte that a header value cannot carry");
        co_return;
    }

    auto executor = browser->executor();
    // Kept as text because the resolver takes the port as a string.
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
    // Holds pointers into `parsed` and `inputs`, which live in this coroutine's frame and so
    // outlast the connect calls awaited below.
    const TargetHandshake handshake{&url, &inputs.token, &inputs.device_id, &inputs.protocols};
    TargetConnection target;
    if (url.scheme == "ws") {
        target = co_await connect_plain_target(executor, endpoints, handshake);
    } else {
        target = co_await connect_tls_target(executor, endpoints, handshake, *tls, host);
    }
    if (!target.endpoint) {
        report_connect_failure(target.failure);
        co_return;
    }
    // Both endpoints now belong to the bridge, and this coroutine waits until both directions are
    // over.
    auto bridge = run_bridge(std::make_shared<Bridge>(std::move(browser), std::move(target.endpoint)));
    co_await std::move(bridge);
}

}  // namespace tarnwick::vnc_proxy
