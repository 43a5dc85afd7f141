#include "vnc_proxy/request_body.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t k_read_size = 1024 * 1024;

// The wait for the next read: the idle limit, or what is left of the whole body's time.
bool arm(beast::tcp_stream& stream, const RelayLimits& limits, clock_type::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0) return false;
    stream.expires_after(std::min(left, limits.request_body_idle_timeout));
    return true;
}

}  // namespace

asio::awaitable<error_code> read_request_rest(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                              HeadParser& parser, BrowserRequest& out,
                                              const RelayLimits& limits) {
    out.body.clear();
    if (parser.is_done()) {
        out.head = parser.release();
        co_return error_code{};
    }
    const auto deadline = clock_type::now() + limits.request_body_timeout;
    error_code error;
    if (auto length = parser.content_length()) {
        // A body with a length (already within the limit) goes straight into the blocks.
        std::uint64_t remaining = *length;
        const auto early = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
        out.body.append(buffer.data().data(), early);
        buffer.consume(early);
        remaining -= early;
        while (remaining > 0) {
            if (!arm(stream, limits, deadline)) {
                error = beast::error::timeout;
                break;
            }
            auto room =
                out.body.prepare(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, k_read_size)));
            auto [read_error, size] = co_await stream.async_read_some(room, as_result);
            out.body.commit(size);
            remaining -= size;
            if (read_error) {
                error = read_error;
                break;
            }
        }
        stream.expires_never();
        out.head = parser.release();
        co_return error;
    }
    http::request_parser<BlocksBody> chunked(std::move(parser));
    chunked.body_limit(limits.request_body_limit);
    while (!chunked.is_done()) {
        if (!arm(stream, limits, deadline)) {
            error = beast::error::timeout;
            break;
        }
        auto [read_error, size] = co_await http::async_read_some(stream, buffer, chunked, as_result);
        (void)size;
        if (read_error) {
            error = read_error;
            break;
        }
    }
    stream.expires_never();
    auto message = chunked.release();
    out.body = std::move(message.body());
    out.head = RequestHead(std::move(message.base()));
    co_return error;
}

}  // namespace tarnwick::vnc_proxy
