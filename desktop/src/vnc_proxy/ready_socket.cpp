#include "vnc_proxy/ready_socket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Status = asio::detail::reactor_op::status;

constexpr std::size_t k_burst_end = 16 * 1024;

namespace {

// The socket's own state (descriptor, mode, place in the reactor), which its class keeps to
// itself and its descendants.
struct SocketAccess : tcp::socket {
    static auto& implementation(tcp::socket& socket) {
        return (socket.*(&SocketAccess::impl_)).get_implementation();
    }
};

asio::detail::reactor* reactor_of(const asio::any_io_executor& executor) {
    return &asio::use_service<asio::detail::reactor>(asio::query(executor, asio::execution::context));
}

}  // namespace

namespace ready_detail {

Status receive(int socket, asio::mutable_buffer room, error_code& ec, std::size_t& size) {
    iovec piece{room.data(), room.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    for (;;) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket, &message, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::not_done;
            ec = error_code(errno, asio::error::get_system_category());
            size = 0;
            return Status::done;
        }
        size = static_cast<std::size_t>(got);
        if (got == 0) {
            ec = asio::error::eof;
            return Status::done_and_exhausted;
        }
        ec = {};
        for (cmsghdr* line = CMSG_FIRSTHDR(&message); line != nullptr; line = CMSG_NXTHDR(&message, line)) {
            if (line->cmsg_level != SOL_TCP || line->cmsg_type != TCP_CM_INQ) continue;
            int left = 0;
            std::memcpy(&left, CMSG_DATA(line), sizeof left);
            // Only a small read that emptied the socket ends a burst: after a large one more is
            // most likely on its way, and trying at once finds it without a trip to the reactor.
            return left == 0 && size < k_burst_end ? Status::done_and_exhausted : Status::done;
        }
        return Status::done;
    }
}

}  // namespace ready_detail

ReadySocket::ReadySocket(tcp::socket socket)
    : m_socket(std::move(socket)), m_reactor(reactor_of(m_socket.get_executor())) {}

ReadySocket::ReadySocket(const executor_type& executor)
    : m_socket(executor), m_reactor(reactor_of(executor)) {}

void ReadySocket::recheck() {
    // A wait for room to write changes the socket's registration, and the reactor then reports
    // whatever the socket holds, the pending read included; the wait itself ends at once.
    if (m_socket.is_open()) m_socket.async_wait(tcp::socket::wait_write, [](error_code) {});
}

void ReadySocket::start(asio::detail::reactor_op* read, bool continuation, bool no_room) {
    auto& impl = SocketAccess::implementation(m_socket);
    namespace ops = asio::detail::socket_ops;
    if (!m_counting && m_socket.is_open()) {
        // Without the count (an older kernel), reads behave as Asio's own.
        const int on = 1;
        m_counting = true;
        (void)::setsockopt(impl.socket_, IPPROTO_TCP, TCP_INQ, &on, sizeof on);
    }
    // As the socket's own reads start: in the reactor's non-blocking mode, and tried at once
    // unless the socket was last left empty.
    if (!no_room && ((impl.state_ & ops::non_blocking) ||
                     ops::set_internal_non_blocking(impl.socket_, impl.state_, true, read->ec_))) {
        m_reactor->start_op(asio::detail::reactor::read_op, impl.socket_, impl.reactor_data_, read,
                            continuation, true);
        return;
    }
    m_reactor->post_immediate_completion(read, continuation);
}

}  // namespace tarnwick::vnc_proxy
