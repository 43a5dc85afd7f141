#include "vnc_proxy/request_body.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

#include "common/net/guarded_io.hpp"

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

asio::awaitable<error_code> read_request_rest(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                              HeadParser& parser, BrowserRequest& out,
                                              const RelayLimits& limits,
                                              const common::net::ServerLimits& server_limits,
                                              common::net::ConnectionSlots::Slot& slot) {
    out.body.clear();
    if (parser.is_done()) {
        out.head = parser.release();
        co_return error_code{};
    }
    // The body goes into blocks that grow with what arrives, under the server's body limits.
    http::request_parser<BlocksBody> reader(std::move(parser));
    reader.body_limit(limits.request_body_limit);
    const error_code error =
        co_await common::net::read_request_body(stream, buffer, reader, server_limits, slot);
    auto message = reader.release();
    out.body = std::move(message.body());
    out.head = RequestHead(std::move(message.base()));
    co_return error;
}

}  // namespace tarnwick::vnc_proxy
