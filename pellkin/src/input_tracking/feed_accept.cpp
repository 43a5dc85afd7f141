#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "input_tracking/feed_stream.hpp"

namespace pellkin::input_tracking {

boost::asio::awaitable<boost::system::error_code> accept_feed(
    FeedStream& stream, const boost::beast::http::request<boost::beast::http::string_body>& request) {
    namespace websocket = boost::beast::websocket;
    boost::beast::get_lowest_layer(stream).expires_never();
    stream.set_option(websocket::stream_base::timeout::suggested(boost::beast::role_type::server));
    auto [error] = co_await stream.async_accept(request, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return error;
}

}  // namespace pellkin::input_tracking
