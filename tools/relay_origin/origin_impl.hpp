#pragma once
// The test origin's inside, shared by its units: one unit per stream kind (plain, TLS) for the
// HTTP answers and for the WebSocket echo, and one for the listeners and records.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "origin_server.hpp"

namespace boost::asio::ssl {
class context;
}

namespace relay_origin {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct Target {
    std::string path;
    std::string query;
    std::string param(std::string_view name) const;
};

Target split_target(std::string_view target);
nlohmann::json header_lines(const boost::beast::http::fields& fields);

/// The gzip-encoded body of /gz and the page of /framed.
std::string_view gzip_body();
std::string_view framed_page();

struct OriginServer::Impl {
    Impl();
    ~Impl();

    boost::asio::io_context io;
    std::unique_ptr<boost::asio::ssl::context> tls;
    boost::asio::ip::tcp::acceptor http_acceptor{io};
    boost::asio::ip::tcp::acceptor https_acceptor{io};
    std::vector<std::thread> threads;
    std::atomic<unsigned> requests{0};
    std::atomic<unsigned> strays{0};
    std::atomic<unsigned> closed{0};

    mutable std::mutex lock;
    nlohmann::json records = nlohmann::json::array();
    std::list<std::shared_ptr<boost::asio::steady_timer>> slow_waiters;

    std::size_t new_record(nlohmann::json headers);
    void update_record(std::size_t index, const std::function<void(nlohmann::json&)>& change);
    std::string ws_records_text() const;
    /// A timer that /slow/finish (or the origin's end) releases.
    std::shared_ptr<boost::asio::steady_timer> slow_waiter(const boost::asio::any_io_executor& executor);

    boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, bool secure);

    /// Serves the requests of one connection, plain or over TLS (each in its own unit).
    boost::asio::awaitable<void> serve_plain(boost::asio::ip::tcp::socket socket);
    boost::asio::awaitable<void> serve_tls(boost::asio::ip::tcp::socket socket);

    /// The HTTP answers and the WebSocket echo, defined in origin_http.hpp and origin_ws.hpp and
    /// instantiated once per stream kind.
    template <class Stream>
    boost::asio::awaitable<void> serve(Stream stream);
    template <class Stream>
    boost::asio::awaitable<bool> answer(Stream& stream, Request& request);
    template <class Stream>
    boost::asio::awaitable<void> websocket_echo(Stream stream, Request request);
};

}  // namespace relay_origin
