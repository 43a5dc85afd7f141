#include "routes.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

namespace standin {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr auto heartbeat_interval = std::chrono::seconds(5);
constexpr auto ok_tuple = asio::as_tuple(asio::use_awaitable);

awaitable<bool> global_health(const Request& request, tcp::socket& socket) {
    // Built outside the co_await: GCC 12 cannot take a braced list inside one.
    nlohmann::json body;
    body["healthy"] = true;
    co_return co_await send_json(socket, request, http::status::ok, body);
}

awaitable<bool> global_event(const Request& request, tcp::socket& socket) {
    EventWriter writer(socket);
    if (!co_await writer.begin(request.version())) co_return false;
    const auto none = nlohmann::json::object();
    if (!co_await writer.send("server.connected", none)) co_return false;
    asio::steady_timer timer(socket.get_executor());
    for (;;) {
        timer.expires_after(heartbeat_interval);
        auto [ec] = co_await timer.async_wait(ok_tuple);
        if (ec) co_return false;
        if (!co_await writer.send("server.heartbeat", none)) co_return false;
    }
}

}  // namespace

awaitable<bool> EventWriter::begin(unsigned version) {
    http::response<http::empty_body> head(http::status::ok, version);
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-cache");
    head.set(http::field::connection, "close");
    // No length and no chunking: the stream's body lasts until the connection closes.
    std::string text;
    for (const auto& field : head) {
        text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    }
    text = "HTTP/1.1 200 OK\r\n" + text + "\r\n";
    auto [ec, n] = co_await asio::async_write(m_socket, asio::buffer(text), ok_tuple);
    (void)n;
    co_return !ec;
}

awaitable<bool> EventWriter::send(const std::string& type, nlohmann::json properties) {
    nlohmann::json event;
    event["type"] = type;
    event["properties"] = std::move(properties);
    const std::string text = "data: " + event.dump() + "\n\n";
    auto [ec, n] = co_await asio::async_write(m_socket, asio::buffer(text), ok_tuple);
    (void)n;
    co_return !ec;
}

awaitable<bool> send_json(tcp::socket& socket, const Request& request, http::status status,
                          const nlohmann::json& body) {
    http::response<http::string_body> response(status, request.version());
    response.set(http::field::content_type, "application/json");
    response.keep_alive(request.keep_alive());
    response.body() = body.dump();
    response.prepare_payload();
    auto [ec, n] = co_await http::async_write(socket, response, ok_tuple);
    (void)n;
    co_return !ec && request.keep_alive();
}

const std::vector<Route>& routes() {
    static const std::vector<Route> table{
        {http::verb::get, "/global/health", global_health},
        {http::verb::get, "/global/event", global_event},
    };
    return table;
}

}  // namespace standin
