/*
 * Upgrades a connected stream to a WebSocket: the request gets the credentials and the offered
 * subprotocols, then the answer is checked against that offer. A failed handshake returns its own
 * code and leaves `failure` untouched, while a broken subprotocol rule returns `upgrade_declined`
 * and puts a sentence in `failure`.
 */
#pragma once
/// The target's WebSocket handshake with the relay's headers and the subprotocol rule, for the
/// target units (one per stream kind).

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "vnc_proxy/bridge_target.hpp"

namespace tarnwick::vnc_proxy {

// The pointers in `in` are followed without a null check, and `in` and `failure` are references
// held across the suspension, so the caller keeps all of them alive until the coroutine ends.
template <class Socket>
boost::asio::awaitable<boost::system::error_code> target_handshake(Socket& socket, const TargetHandshake& in,
                                                                   std::string& failure) {
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    socket.set_option(websocket::stream_base::decorator([&in](websocket::request_type& request) {
        request.erase(http::field::user_agent);
        request.insert("authorization", "Bearer " + *in.token);
        if (!in.device_id->empty()) request.insert("device-id", *in.device_id);
        if (!in.protocols->empty()) {
            std::string joined;
            // Offers `a` and `b` become the single header value `a, b`.
            for (std::size_t i = 0; i < in.protocols->size(); ++i) {
                if (i > 0) joined += ", ";
                joined += (*in.protocols)[i];
            }
            request.insert("Sec-WebSocket-Protocol", joined);
        }
    }));
    const TargetUrl& url = *in.url;
    std::string host_header = url.port_text.empty() ? url.host : url.host + ":" + url.port_text;
    websocket::response_type answer;
    auto [ec] = co_await socket.async_handshake(answer, host_header, url.target,
                                                boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return ec;
    auto chosen = answer.find(http::field::sec_websocket_protocol);
    // The rule works both ways: with nothing offered, a named subprotocol fails; with `a` and `b`
    // offered, both silence and `A` fail, since the comparison is case-sensitive.
    if (in.protocols->empty()) {
        if (chosen != answer.end()) {
            failure = "the target named a subprotocol that was not offered";
            co_return websocket::error::upgrade_declined;
        }
    } else if (chosen == answer.end() || std::find(in.protocols->begin(), in.protocols->end(),
                                                   std::string(chosen->value())) == in.protocols->end()) {
        failure = "the target did not name one of the offered subprotocols";
        co_return websocket::error::upgrade_declined;
    }
    co_return boost::system::error_code{};
}

}  // namespace tarnwick::vnc_proxy
