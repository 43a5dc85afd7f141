#pragma once
/// A TLS connection over a TCP stream, with all of its TLS code compiled once, in its own unit.
/// The layers on top of it (HTTP, WebSocket) see a stream whose reads, writes, handshake and
/// shut-down each hand one buffer and a type-erased handler to that unit: they instantiate none
/// of the TLS library's templates, which nested under a WebSocket or HTTP operation cost the
/// compiler several times what the operation does over a plain socket.
///
/// A write of several buffers sends up to 16 KiB of them gathered into one piece, so that a
/// frame head and its payload travel in one TLS record rather than two. One read and one write
/// may be in progress at a time, as on any stream; the connection stays at one place while it
/// is moved, so moving a stream between operations is safe.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

namespace boost::asio::ssl {
class context;
}

namespace common::net {

class TlsStream {
    struct Impl;

  public:
    using executor_type = boost::asio::any_io_executor;
    using next_layer_type = boost::beast::tcp_stream;
    /// The handlers as the TLS unit takes them: erased, with the executor each was to run on.
    using Transfer = boost::asio::executor_binder<
        boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>, executor_type>;
    using Done =
        boost::asio::executor_binder<boost::asio::any_completion_handler<void(boost::system::error_code)>,
                                     executor_type>;

    enum class Side { client, server };

    /// A connection over `stream` (connected, or to be connected through `next_layer`) with the
    /// settings of `context`, which must outlive it.
    TlsStream(boost::beast::tcp_stream stream, boost::asio::ssl::context& context);
    TlsStream(const executor_type& executor, boost::asio::ssl::context& context);
    TlsStream(TlsStream&&) noexcept;
    TlsStream& operator=(TlsStream&&) noexcept;
    ~TlsStream();

    executor_type get_executor() noexcept;
    next_layer_type& next_layer() noexcept;
    const next_layer_type& next_layer() const noexcept;

    /// For a client, before the handshake: the peer's certificate must be valid for `host` (a
    /// name, or an address without brackets), and a name is sent as the server's name.
    void verify_peer_name(const std::string& host);

    template <class Token>
    auto async_handshake(Side side, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler, Side as) { start_handshake(as, erased<Done>(std::move(handler))); }, token,
            side);
    }

    /// Sends the TLS close message and waits for the peer's.
    template <class Token>
    auto async_shutdown(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) { start_shutdown(erased<Done>(std::move(handler))); }, token);
    }

    /// Reads into the first buffer with room, as a stream's read may.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& room) {
                start_read(first_piece<boost::asio::mutable_buffer>(room),
                           erased<Transfer>(std::move(handler)));
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& bytes) {
                start_write(gathered(bytes), erased<Transfer>(std::move(handler)));
            },
            token, buffers);
    }

    /// The WebSocket closing handshake's last step: the TLS close, then the TCP connection's.
    friend void teardown(boost::beast::role_type role, TlsStream& stream, boost::system::error_code& ec) {
        stream.close_now(role, ec);
    }
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, TlsStream& stream, Handler&& handler) {
        stream.start_teardown(role, stream.erased<Done>(std::forward<Handler>(handler)));
    }

  private:
    static constexpr std::size_t k_gather_limit = 16 * 1024;

    // The executor is kept beside the erased handler rather than inside it: the operations of
    // the TLS unit post with it, which an erased executor of this release does not allow.
    template <class Erased, class Handler>
    Erased erased(Handler&& handler) {
        executor_type executor = boost::asio::get_associated_executor(handler, get_executor());
        return Erased(boost::asio::executor_arg, std::move(executor),
                      typename Erased::target_type(std::forward<Handler>(handler)));
    }

    template <class Piece, class Buffers>
    static Piece first_piece(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            Piece piece(*it);
            if (piece.size() > 0) return piece;
        }
        return {};
    }

    // The first buffer as it is when it is large or alone; else as much of the sequence as the
    // gathering room takes, copied there.
    template <class ConstBuffers>
    boost::asio::const_buffer gathered(const ConstBuffers& buffers) {
        const auto first = first_piece<boost::asio::const_buffer>(buffers);
        if (first.size() >= k_gather_limit || boost::asio::buffer_size(buffers) == first.size()) return first;
        const boost::asio::mutable_buffer room = gathering_room(k_gather_limit);
        return boost::asio::buffer(room.data(), boost::asio::buffer_copy(room, buffers));
    }

    boost::asio::mutable_buffer gathering_room(std::size_t size);
    void start_handshake(Side side, Done handler);
    void start_shutdown(Done handler);
    void start_read(boost::asio::mutable_buffer room, Transfer handler);
    void start_write(boost::asio::const_buffer bytes, Transfer handler);
    void start_teardown(boost::beast::role_type role, Done handler);
    void close_now(boost::beast::role_type role, boost::system::error_code& ec);

    std::unique_ptr<Impl> m_impl;
};

}  // namespace common::net
