#pragma once
// The stand-in engine's HTTP routes: one table, and one writer for the event stream.

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace standin {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Request = http::request<http::string_body>;

/// Writes server-sent events ("data: <json>" and an empty line) on a connection taken over by a route.
class EventWriter {
public:
    explicit EventWriter(tcp::socket& socket) : m_socket(socket) {}
    /// Sends the stream's response head; false when the client has gone.
    boost::asio::awaitable<bool> begin(unsigned version);
    /// Sends one event {"type", "properties"}; false when the client has gone.
    boost::asio::awaitable<bool> send(const std::string& type, nlohmann::json properties = nlohmann::json::object());

private:
    tcp::socket& m_socket;
};

/// A route answers on the socket itself; it returns whether the connection may serve another request.
using Handler = std::function<boost::asio::awaitable<bool>(const Request&, tcp::socket&)>;

struct Route {
    http::verb method;
    std::string path;
    Handler handler;
};

/// Every route the stand-in serves.
const std::vector<Route>& routes();

/// Answers a JSON body with `status`.
boost::asio::awaitable<bool> send_json(tcp::socket& socket, const Request& request, http::status status,
                                       const nlohmann::json& body);

}  // namespace standin
