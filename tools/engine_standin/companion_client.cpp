/*
 * Posts one JSON action to a companion over plain HTTP and hands back the outcome as a
 * CompanionAnswer. loopback_address runs before any socket is opened and turns the address into a
 * host and port the connection can use. Connecting, writing and reading then follow in that order,
 * and a failure in one of them ends the call with `error` filled and `reached` still false.
 */
#include "companion_client.hpp"

#include <chrono>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;

namespace {

// Set once before connecting and not renewed, so connect, write and read share these 15 seconds.
constexpr auto companion_timeout = std::chrono::seconds(15);
// Makes each await yield its error code as a value, so network failures become `error` texts and
// not exceptions.
constexpr auto ok_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

bool loopback_address(const std::string& url, std::string& host, std::string& port, std::string& error) {
    const std::string scheme = "http://";
    if (!url.starts_with(scheme)) {
        error = "companion address is not http://: " + url;
        return false;
    }
    const auto authority_end = url.find('/', scheme.size());
    const std::string authority =
        url.substr(scheme.size(),
                   authority_end == std::string::npos ? std::string::npos : authority_end - scheme.size());
    const auto colon = authority.rfind(':');
    host = colon == std::string::npos ? authority : authority.substr(0, colon);
    port = colon == std::string::npos ? std::string("80") : authority.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost") {
        error = "companion address is not on loopback: " + url;
        return false;
    }
    // One to five digits only, which keeps the std::stoul in post_computer_action from throwing.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
        error = "companion address has no valid port: " + url;
        return false;
    }
    // "localhost" becomes the numeric address because make_address_v4 parses dotted addresses and
    // resolves no names.
    host = "127.0.0.1";
    return true;
}

awaitable<CompanionAnswer> post_computer_action(std::string companion_url, nlohmann::json action) {
    CompanionAnswer answer;
    std::string host;
    std::string port;
    if (!loopback_address(companion_url, host, port, answer.error)) co_return answer;
    const auto path_start = companion_url.find('/', std::string_view("http://").size());
    std::string target =
        path_start == std::string::npos ? std::string("/") : companion_url.substr(path_start);
    // A base path is kept: "/base" becomes "/base/" and then "/base/api/computer/action".
    if (!target.ends_with('/')) target += '/';
    target += "api/computer/action";

    // Named first: GCC 12 mishandles temporaries made inside a co_await's expression.
    const auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream stream(executor);
    stream.expires_after(companion_timeout);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(host),
                                           static_cast<unsigned short>(std::stoul(port)));
    auto [connect_error] = co_await stream.async_connect(endpoint, ok_tuple);
    if (connect_error) {
        answer.error = "cannot reach the companion at " + companion_url + ": " + connect_error.message();
        co_return answer;
    }
    http::request<http::string_body> request(http::verb::post, target, 11);
    request.set(http::field::host, host + ":" + port);
    request.set(http::field::content_type, "application/json");
    request.body() = action.dump();
    // Derives Content-Length from the body, so it must come after the body is set.
    request.prepare_payload();
    auto [write_error, written] = co_await http::async_write(stream, request, ok_tuple);
    (void)written;
    if (write_error) {
        answer.error = "cannot send to the companion: " + write_error.message();
        co_return answer;
    }
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    auto [read_error, read] = co_await http::async_read(stream, buffer, response, ok_tuple);
    (void)read;
    if (read_error) {
        answer.error = "no answer from the companion: " + read_error.message();
        co_return answer;
    }
    beast::error_code ignored;
    // The answer has been read in full by now, so a failing shutdown changes nothing.
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    // True for every HTTP status; callers judge success by `status`.
    answer.reached = true;
    answer.status = response.result_int();
    // With exceptions off, a body that is not JSON parses to a discarded value, which is then
    // replaced by null.
    answer.body = nlohmann::json::parse(response.body(), nullptr, false);
    if (answer.body.is_discarded()) answer.body = nullptr;
    co_return answer;
}

}  // namespace standin
