#pragma once
/// The time limits of a server's reads, kept by one timer for all the connections of one event
/// loop: a timer armed and cancelled around every read would cost a busy kept-alive connection
/// more than its request does. The timer runs only while some read has a limit and is due at
/// the earliest one; a limit that is renewed only moves later, so it never needs the timer
/// moved. A connection whose limit passes has its socket closed, which ends the read.
///
/// A keeper and the connections it watches are used from one executor only (a context run by
/// one thread, or a strand): the one given to the keeper, on which its timer closes sockets.

#include <chrono>
#include <list>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace common::net {

class ReadDeadlines {
    struct State;
    struct Entry;

  public:
    using clock = std::chrono::steady_clock;

    explicit ReadDeadlines(const boost::asio::any_io_executor& executor);
    /// Stops the timer, on the keeper's executor unless `stop` did: no socket is closed for a
    /// limit from then on.
    ~ReadDeadlines();
    ReadDeadlines(const ReadDeadlines&) = delete;
    ReadDeadlines& operator=(const ReadDeadlines&) = delete;

    /// Stops the timer now; called on the keeper's executor.
    void stop();

    /// One connection's limits. May outlive its keeper (it then limits nothing).
    class Watch {
      public:
        Watch() = default;
        /// Watches `socket`, which stays at its place while the watch lives.
        Watch(ReadDeadlines& keeper, boost::asio::ip::tcp::socket& socket);
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch();

        /// From now on, the socket is closed once `deadline` has passed.
        void set(clock::time_point deadline);
        /// Ends the limit. Answers `boost::beast::error::timeout` when the socket was closed for
        /// it (whatever the read it bounded answered), else `error`.
        boost::system::error_code end(const boost::system::error_code& error);

      private:
        void release();
        std::shared_ptr<State> m_state;
        std::list<Entry>::iterator m_entry;
    };

  private:
    std::shared_ptr<State> m_state;
};

}  // namespace common::net
