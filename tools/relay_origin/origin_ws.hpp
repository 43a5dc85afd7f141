#pragma once
// The test origin's WebSocket echo, written once for any stream; included only by the unit of
// each stream kind, which instantiates it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "origin_impl.hpp"

namespace relay_origin {

template <class Stream>
boost::asio::awaitable<void> OriginServer::Impl::websocket_echo(Stream stream, Request request) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace websocket = beast::websocket;
    using nlohmann::json;
    constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);
    Target target = split_target(std::string_view(request.target().data(), request.target().size()));
    websocket::stream<Stream> ws(std::move(stream));
    ws.read_message_max(128u * 1024 * 1024);
    std::size_t record = new_record(header_lines(request.base()));
    std::string chosen;
    if (target.path == "/ws-proto") {
        chosen = "unoffered";
    } else if (auto offered = request.find(http::field::sec_websocket_protocol); offered != request.end()) {
        std::string_view line(offered->value().data(), offered->value().size());
        chosen = std::string(line.substr(0, line.find(',')));
        while (!chosen.empty() && chosen.back() == ' ') chosen.pop_back();
    }
    ws.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& response) {
        if (!chosen.empty()) response.set(http::field::sec_websocket_protocol, chosen);
    }));
    ws.control_callback([this, record](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::close) return;
        update_record(record, [&](json& r) {
            r[kind == websocket::frame_type::ping ? "pings" : "pongs"].push_back(std::string(payload));
        });
    });
    auto [accept_error] = co_await ws.async_accept(request, as_result);
    if (accept_error) co_return;
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, size] = co_await ws.async_read(buffer, as_result);
        (void)size;
        if (ec) {
            if (ec == websocket::error::closed) {
                int code = ws.reason().code == websocket::close_code::none
                               ? 1005
                               : static_cast<int>(ws.reason().code);
                update_record(record, [code](json& r) { r["close_code"] = code; });
            }
            break;
        }
        update_record(record, [](json& r) { r["messages"] = r["messages"].get<int>() + 1; });
        std::string text = beast::buffers_to_string(buffer.data());
        if (ws.got_text() && text == "__ping__") {
            buffer.consume(buffer.size());
            (void)co_await ws.async_ping(websocket::ping_data("origin-ping"), as_result);
            continue;
        }
        if (ws.got_text() && text == "__close__") {
            buffer.consume(buffer.size());
            (void)co_await ws.async_close(
                websocket::close_reason(static_cast<websocket::close_code>(4000), "bye"), as_result);
            break;
        }
        ws.text(ws.got_text());
        auto [write_error, written] = co_await ws.async_write(buffer.data(), as_result);
        (void)written;
        if (write_error) break;
        buffer.consume(buffer.size());
    }
    ws.control_callback();
}

}  // namespace relay_origin
