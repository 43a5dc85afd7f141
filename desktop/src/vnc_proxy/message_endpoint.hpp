#pragma once
/// One end of a WebSocket bridge, whatever its stream: the browser's connection (server role)
/// or the target's, plain or secure (client role). The bridge is written against this, so the
/// WebSocket code of each stream kind is compiled once, in a unit of its own.

#include <cstddef>
#include <functional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

namespace tarnwick::vnc_proxy {

class MessageEndpoint {
  public:
    virtual ~MessageEndpoint() = default;

    struct Read {
        boost::system::error_code error;
        /// The peer sent a close message.
        bool closed = false;
        bool text = false;
    };
    /// The next data message into `buffer`.
    virtual boost::asio::awaitable<Read> read(boost::beast::flat_buffer& buffer) = 0;
    /// Sends one message and waits until it is flushed; false when that fails.
    virtual boost::asio::awaitable<bool> write(boost::asio::const_buffer data, bool text) = 0;
    /// Sends a ping (or a pong) with `payload`.
    virtual boost::asio::awaitable<bool> control(bool ping, std::string_view payload) = 0;
    /// Sends a close message without code or reason; the outcome does not matter.
    virtual boost::asio::awaitable<void> close() = 0;
    /// Called with every ping and pong the endpoint receives; an empty function stops that.
    virtual void on_control(std::function<void(bool ping, std::string_view payload)> callback) = 0;
    virtual void limit_messages(std::size_t bytes) = 0;
    /// Closes the connection at once; pending operations end with an error.
    virtual void drop() = 0;
    /// Has the connection's socket looked at again, where its reads wait for the reactor's word
    /// that bytes came (see ReadySocket); nothing elsewhere.
    virtual void recheck() {}
    virtual boost::asio::any_io_executor executor() = 0;
};

}  // namespace tarnwick::vnc_proxy
