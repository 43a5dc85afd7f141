#pragma once
/// The rest of a browser's request after its head: the body, held whole within the relay's size
/// limit and read under the server's body limits, so a body that stops arriving closes its
/// connection.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include "common/net/read_deadlines.hpp"
#include "common/net/ready_socket.hpp"
#include "common/net/server_limits.hpp"
#include "vnc_proxy/body_blocks.hpp"
#include "vnc_proxy/relay_limits.hpp"

namespace tarnwick::vnc_proxy {

using RequestHead = boost::beast::http::request<boost::beast::http::empty_body>;
using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

/// A body decoded by the server library's parser (a chunked one) into blocks.
struct BlocksBody {
    using value_type = BodyBlocks;

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : m_body(body) {}
        void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
        template <class Buffers>
        std::size_t put(const Buffers& buffers, boost::system::error_code& ec) {
            std::size_t size = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 it != boost::asio::buffer_sequence_end(buffers); ++it) {
                boost::asio::const_buffer piece(*it);
                m_body.append(piece.data(), piece.size());
                size += piece.size();
            }
            ec = {};
            return size;
        }
        void finish(boost::system::error_code& ec) { ec = {}; }

      private:
        value_type& m_body;
    };
};

/// A browser's request: its head and its whole body.
struct BrowserRequest {
    RequestHead head;
    BodyBlocks body;
};

/// Reads the body that follows the head in `parser` into `out` (the head moves there too), within
/// the relay's size limit and the server's body limits. Answers
/// `boost::beast::http::error::body_limit` for a body over the size limit,
/// `boost::beast::error::timeout` when it pauses too long or takes too long in all, and
/// `boost::asio::error::operation_aborted` when its stalled connection gave its place to a new one.
boost::asio::awaitable<boost::system::error_code> read_request_rest(
    common::net::ReadySocket& socket, boost::beast::flat_buffer& buffer, HeadParser& parser,
    BrowserRequest& out, const RelayLimits& limits, const common::net::ServerLimits& server_limits,
    common::net::ConnectionSlots::Slot& slot, common::net::ReadDeadlines::Watch& deadline);

}  // namespace tarnwick::vnc_proxy
