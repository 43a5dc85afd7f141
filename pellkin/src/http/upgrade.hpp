#pragma once
/// An upgrade request handed over with its connection. Only the server and the WebSocket
/// route include this header: it brings in the server library.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/message.hpp"

namespace pellkin::http {

struct Upgrade {
    boost::beast::http::request<boost::beast::http::string_body> request;
    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;  ///< bytes read past the request, if any
    std::string client;
};

/// Answers the upgrade with a plain HTTP refusal, never 101, and closes the connection.
boost::asio::awaitable<void> refuse_upgrade(Upgrade& upgrade, const Response& answer);

}  // namespace pellkin::http
