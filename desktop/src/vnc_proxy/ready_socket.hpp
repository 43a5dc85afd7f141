#pragma once
/// A TCP socket whose reads ask the kernel for bytes only once the reactor has said that some
/// came after the socket was last emptied. Asio's own read tries the kernel at once every time,
/// which on a connection that carries one message or answer at a time fails with "try again"
/// after nearly every message. Here each read also learns from the kernel how many bytes are
/// left (one more after the peer's end): when none are after a small read, it tells the reactor
/// that the socket is empty, and the next read waits for the reactor's next report instead of
/// trying. (After a large read, bytes are most likely still streaming in: the next read tries.)
///
/// One end is not counted: a reset that arrives with the last bytes, before they are read, can
/// leave a read waiting for a report that has already been made. `recheck` has the reactor look
/// at the socket again; whoever waits on such a socket without a time limit calls it now and
/// then.
///
/// Built on the reactor of the Asio release the build uses (epoll); the only part of the
/// library's inside that the relay relies on, kept to this header and its unit.

#include <cstddef>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/bind_handler.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/memory.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tarnwick::vnc_proxy {

namespace ready_detail {

/// One receive into `room`: done, or not (nothing there yet), or done with the socket left
/// empty (the kernel said so, or the peer has ended).
boost::asio::detail::reactor_op::status receive(int socket, boost::asio::mutable_buffer room,
                                                boost::system::error_code& ec, std::size_t& size);

/// One read as Asio's own, but for how it reports an emptied socket.
template <class Handler, class IoExecutor>
class DrainingRead : public boost::asio::detail::reactor_op {
  public:
    BOOST_ASIO_DEFINE_HANDLER_PTR(DrainingRead);

    DrainingRead(int socket, boost::asio::mutable_buffer room, Handler& handler,
                 const IoExecutor& io_executor)
        : boost::asio::detail::reactor_op(boost::system::error_code(), &DrainingRead::do_perform,
                                          &DrainingRead::do_complete),
          m_socket(socket),
          m_room(room),
          m_handler(std::move(handler)),
          m_work(m_handler, io_executor) {}

    static status do_perform(boost::asio::detail::reactor_op* base) {
        auto* op = static_cast<DrainingRead*>(base);
        return receive(op->m_socket, op->m_room, op->ec_, op->bytes_transferred_);
    }

    // As Asio completes its own reads: the handler moved out before the memory goes back.
    static void do_complete(void* owner, boost::asio::detail::operation* base,
                            const boost::system::error_code&, std::size_t) {
        auto* op = static_cast<DrainingRead*>(base);
        ptr p = {boost::asio::detail::addressof(op->m_handler), op, op};
        boost::asio::detail::handler_work<Handler, IoExecutor> work(std::move(op->m_work));
        boost::asio::detail::binder2<Handler, boost::system::error_code, std::size_t> handler(
            op->m_handler, op->ec_, op->bytes_transferred_);
        p.h = boost::asio::detail::addressof(handler.handler_);
        p.reset();
        if (owner) {
            boost::asio::detail::fenced_block fence(boost::asio::detail::fenced_block::half);
            work.complete(handler, handler.handler_);
        }
    }

  private:
    int m_socket;
    boost::asio::mutable_buffer m_room;
    Handler m_handler;
    boost::asio::detail::handler_work<Handler, IoExecutor> m_work;
};

}  // namespace ready_detail

class ReadySocket {
  public:
    using executor_type = boost::asio::any_io_executor;
    using next_layer_type = boost::asio::ip::tcp::socket;

    explicit ReadySocket(boost::asio::ip::tcp::socket socket);
    /// A socket still to be opened and connected, on `executor`.
    explicit ReadySocket(const executor_type& executor);

    executor_type get_executor() noexcept { return m_socket.get_executor(); }
    next_layer_type& next_layer() noexcept { return m_socket; }
    const next_layer_type& next_layer() const noexcept { return m_socket; }

    /// Has the reactor look at the socket again, so that a read waits no longer for what has
    /// already come (see above).
    void recheck();

    /// Reads into the first buffer with room, as a socket's own read may. Per-operation
    /// cancellation is not offered: closing the socket ends a read.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& room) { start_read(first_room(room), handler); },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return m_socket.async_write_some(buffers, std::forward<Token>(token));
    }

    friend void teardown(boost::beast::role_type role, ReadySocket& stream, boost::system::error_code& ec) {
        using boost::beast::websocket::teardown;
        teardown(role, stream.next_layer(), ec);
    }
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, ReadySocket& stream, Handler&& handler) {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
    }

  private:
    template <class Handler>
    void start_read(boost::asio::mutable_buffer room, Handler& handler) {
        using Read = ready_detail::DrainingRead<Handler, executor_type>;
        const bool continuation = boost_asio_handler_cont_helpers::is_continuation(handler);
        typename Read::ptr p = {boost::asio::detail::addressof(handler), Read::ptr::allocate(handler),
                                nullptr};
        p.p = new (p.v) Read(m_socket.native_handle(), room, handler, m_socket.get_executor());
        start(p.p, continuation, room.size() == 0);
        p.v = p.p = nullptr;
    }
    /// Hands `read` to the reactor, or completes it at once when it has no room.
    void start(boost::asio::detail::reactor_op* read, bool continuation, bool no_room);

    template <class MutableBuffers>
    static boost::asio::mutable_buffer first_room(const MutableBuffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer piece(*it);
            if (piece.size() > 0) return piece;
        }
        return {};
    }

    boost::asio::ip::tcp::socket m_socket;
    boost::asio::detail::reactor* m_reactor;
    bool m_counting = false;  ///< the kernel was asked to count the bytes left
};

}  // namespace tarnwick::vnc_proxy
