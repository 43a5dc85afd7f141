#pragma once
// The test origin's WebSocket echo, written once for any stream; included only by the unit of
// each stream kind, which instantiates it. The echo's socket operations are declared here and
// defined in origin_ws_ops.hpp: the plain kind compiles them with the echo, the TLS kind in units
// of their own (the handshake, the reads, the writes), since each of them over TLS costs the
// compiler about as much as the whole plain echo.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>

#include "origin_impl.hpp"

namespace relay_origin {

template <class Stream>
struct WsEcho {
    using Socket = boost::beast::websocket::stream<Stream>;
    using Result = boost::asio::awaitable<boost::system::error_code>;
    static Result accept(Socket& ws, const Request& request);
    static Result read(Socket& ws, boost::beast::flat_buffer& buffer);
    static Result write(Socket& ws, boost::asio::const_buffer data);
    /// A ping with the payload "origin-ping".
    static Result ping(Socket& ws);
    /// A close with code 4000 and reason "bye".
    static Result close(Socket& ws);
};

template <class Stream>
boost::asio::awaitable<void> OriginServer::Impl::websocket_echo(Stream stream, Request request) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace websocket = beast::websocket;
    using nlohmann::json;
    using Ops = WsEcho<Stream>;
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
    if (co_await Ops::accept(ws, request)) co_return;
    beast::flat_buffer buffer;
    for (;;) {
        if (const auto ec = co_await Ops::read(ws, buffer)) {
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
            (void)co_await Ops::ping(ws);
            continue;
        }
        if (ws.got_text() && text == "__close__") {
            buffer.consume(buffer.size());
            (void)co_await Ops::close(ws);
            break;
        }
        if (ws.got_text() && text == "__burst_reset__") {
            // Eight binary messages of 1 MiB and the text "last", then a reset instead of a close:
            // a peer that aborts right after its last bytes.
            const std::string block(1024 * 1024, 'b');
            bool sent = true;
            for (int i = 0; sent && i < 8; ++i) {
                ws.binary(true);
                sent = !co_await Ops::write(ws, boost::asio::buffer(block));
            }
            ws.text(true);
            if (sent) sent = !co_await Ops::write(ws, boost::asio::buffer(std::string_view("last")));
            auto& socket = beast::get_lowest_layer(ws).socket();
            boost::system::error_code ignored;
            socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
            socket.close(ignored);
            break;
        }
        ws.text(ws.got_text());
        if (co_await Ops::write(ws, buffer.data())) break;
        buffer.consume(buffer.size());
    }
    ws.control_callback();
}

}  // namespace relay_origin
