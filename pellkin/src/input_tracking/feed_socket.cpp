// The input-tracking WebSocket: its connections and their messages. The stream's own
// operations are compiled apart (feed_stream.hpp).

#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "http/upgrade.hpp"
#include "input_tracking/feed_stream.hpp"
#include "input_tracking/router.hpp"
#include "log_setup.hpp"

namespace pellkin::input_tracking {

namespace asio = boost::asio;
namespace beast = boost::beast;

// One accepted WebSocket. Beast allows one write in flight per stream, so messages queue and
// a single writer sends them in order; each sender waits for its own message.
struct InputRouter::Connection : std::enable_shared_from_this<InputRouter::Connection> {
    explicit Connection(beast::tcp_stream stream) : ws(std::move(stream)) {}

    struct Outgoing {
        std::string text;
        asio::steady_timer sent;
        common::status result;
        bool done = false;
    };

    asio::awaitable<common::status> send(std::string text) {
        if (closed) co_return common::fail("the connection is closed");
        auto item =
            std::make_shared<Outgoing>(Outgoing{std::move(text), asio::steady_timer(ws.get_executor()), {}});
        item->sent.expires_at(asio::steady_timer::time_point::max());
        queue.push_back(item);
        if (!writing) asio::co_spawn(ws.get_executor(), write_all(shared_from_this()), asio::detached);
        while (!item->done) co_await item->sent.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return item->result;
    }

    static asio::awaitable<void> write_all(std::shared_ptr<Connection> self) {
        self->writing = true;
        while (!self->queue.empty()) {
            auto item = self->queue.front();
            self->queue.pop_front();
            if (self->closed) {
                item->result = common::fail("the connection is closed");
            } else {
                const auto error = co_await write_text(self->ws, item->text);
                if (error) item->result = common::fail(error.message());
            }
            item->done = true;
            item->sent.cancel();
        }
        self->writing = false;
    }

    FeedStream ws;
    std::deque<std::shared_ptr<Outgoing>> queue;
    bool writing = false;
    bool closed = false;
};

namespace {

asio::awaitable<common::status> send_action(std::weak_ptr<InputRouter::Connection> weak,
                                            models::ComputerAction record) {
    auto connection = weak.lock();
    if (!connection) co_return common::fail("the connection is closed");
    nlohmann::ordered_json message;
    message["type"] = "action";
    message["data"] = models::write_action(record);
    co_return co_await connection->send(message.dump());
}

asio::awaitable<common::status> send_screenshot_action(std::weak_ptr<InputRouter::Connection> weak,
                                                       nlohmann::ordered_json screenshot,
                                                       models::ComputerAction record) {
    auto connection = weak.lock();
    if (!connection) co_return common::fail("the connection is closed");
    nlohmann::ordered_json message;
    message["type"] = "screenshot_action";
    message["data"]["screenshot"] = std::move(screenshot);
    message["data"]["action"] = models::write_action(record);
    co_return co_await connection->send(message.dump());
}

using http::Response;

constexpr const char* not_initialized = "Input service not initialized";

}  // namespace

boost::asio::awaitable<void> InputRouter::websocket_endpoint(std::unique_ptr<http::Upgrade> upgrade) {
    auto log = logger("input_tracking.router");
    if (!m_service) {
        // Without a tracker there is no feed: refused before any handshake, so the connection
        // never becomes a WebSocket.
        log->warn("WebSocket refused: input service not initialized");
        co_await http::refuse_upgrade(*upgrade, Response::detail(403, not_initialized));
        co_return;
    }
    auto connection = std::make_shared<Connection>(std::move(upgrade->stream));
    const auto accept_error = co_await accept_feed(connection->ws, upgrade->request);
    if (accept_error) {
        log->error("WebSocket error: {}", accept_error.message());
        co_return;
    }
    std::erase_if(m_connections, [](const auto& weak) { return weak.expired(); });
    m_connections.push_back(connection);

    TrackerOperations& service = *m_service;
    std::weak_ptr<Connection> weak = connection;
    const auto action_id = service.add_action_callback(
        [weak](const models::ComputerAction& record) { return send_action(weak, record); });
    const auto screenshot_id = service.add_screenshot_callback(
        [weak](const nlohmann::ordered_json& screenshot, const models::ComputerAction& record) {
            return send_screenshot_action(weak, screenshot, record);
        });

    beast::flat_buffer buffer;
    for (;;) {
        const auto read_error = co_await read_message(connection->ws, buffer);
        if (read_error) {
            log->error("WebSocket error: {}", read_error.message());
            break;
        }
        const bool text = connection->ws.got_text();
        const std::string message = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (text && message == "ping") {
            auto sent = co_await connection->send("pong");
            if (!sent) {
                log->error("WebSocket error: {}", sent.error());
                break;
            }
        }
    }
    service.remove_action_callback(action_id);
    service.remove_screenshot_callback(screenshot_id);
    if (connection->ws.is_open()) {
        (void)co_await close_feed(connection->ws);
    }
    connection->closed = true;
    beast::error_code ignored;
    beast::get_lowest_layer(connection->ws).socket().close(ignored);
}

void InputRouter::close_connections() {
    for (auto& weak : m_connections) {
        if (auto connection = weak.lock()) {
            beast::error_code ignored;
            beast::get_lowest_layer(connection->ws).socket().close(ignored);
        }
    }
    m_connections.clear();
}

}  // namespace pellkin::input_tracking
