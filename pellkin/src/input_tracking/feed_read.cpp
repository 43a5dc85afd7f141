#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "input_tracking/feed_stream.hpp"

namespace pellkin::input_tracking {

boost::asio::awaitable<boost::system::error_code> read_message(FeedStream& stream,
                                                               boost::beast::flat_buffer& buffer) {
    auto [error, size] =
        co_await stream.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)size;
    co_return error;
}

}  // namespace pellkin::input_tracking
