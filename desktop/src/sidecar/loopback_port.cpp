/*
 * Lets the system pick a port by binding a short-lived socket and reading its address back; every
 * exit after the socket exists closes it first.
 */
#include "sidecar/loopback_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::sidecar {

tl::expected<std::uint16_t, LoopbackPortFailure> choose_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failure to create the socket is reported as a bind failure too.
    if (fd < 0) return tl::unexpected(LoopbackPortFailure::bind);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return tl::unexpected(LoopbackPortFailure::bind);
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET) {
        ::close(fd);
        return tl::unexpected(LoopbackPortFailure::local_address);
    }
    ::close(fd);
    // The port arrives in network byte order: the bytes 0x1F 0x90 become 8080.
    return ntohs(bound.sin_port);
}

}  // namespace tarnwick::sidecar
