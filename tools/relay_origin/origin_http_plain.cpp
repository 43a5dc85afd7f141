// The test origin's HTTP answers on plain connections.
#include <boost/beast/core/tcp_stream.hpp>

#include "origin_http.hpp"

namespace relay_origin {

template boost::asio::awaitable<void> OriginServer::Impl::serve(boost::beast::tcp_stream);

boost::asio::awaitable<void> OriginServer::Impl::serve_plain(boost::asio::ip::tcp::socket socket) {
    co_await serve(boost::beast::tcp_stream(std::move(socket)));
}

}  // namespace relay_origin
