#include "vnc_proxy/direct_forward.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>

#include "common/net/as_result.hpp"
#include "common/net/ready_socket.hpp"
#include "common/text.hpp"
#include "vnc_proxy/relay_forward.hpp"
#include "vnc_proxy/relay_rules.hpp"

namespace tarnwick::vnc_proxy {

using common::net::ReadySocket;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using clock_type = std::chrono::steady_clock;

namespace {

using common::net::as_result;
constexpr auto k_kept_idle_limit = std::chrono::seconds(90);
// How often a wait for the origin has the reactor look at its socket again (see ReadySocket).
constexpr auto k_origin_recheck = std::chrono::seconds(2);
// One read of an answer body; the buffer stays with the kept connection.
constexpr std::size_t k_read_size = 128 * 1024;
constexpr std::size_t k_kept_buffer = 256 * 1024;
constexpr std::uint32_t k_answer_header_limit = 1024 * 1024;

std::string_view field_view(beast::string_view text) {
    return {text.data(), text.size()};
}

// A kept connection the origin has closed meanwhile (or that holds bytes nobody asked for).
bool still_open(tcp::socket& socket) {
    char byte = 0;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Reads the target's answer and writes the browser's head as its lines arrive; the body bytes
// it decodes (chunked, or up to the end of the connection) wait in `decoded`.
class AnswerParser final : public http::basic_parser<false> {
  public:
    AnswerParser(AnswerHead& head, bool head_request) : m_head(head), m_head_request(head_request) {
        skip(head_request);
        header_limit(k_answer_header_limit);
        body_limit(boost::none);
    }

    std::string location;
    std::string decoded;
    /// The status line named a code the browser must not get.
    bool malformed_status = false;

  private:
    void on_request_impl(http::verb, beast::string_view, beast::string_view, int, error_code&) override {}
    void on_response_impl(int code, beast::string_view, int, error_code& ec) override {
        if (!is_passable_status(code)) {
            malformed_status = true;
            ec = http::error::bad_status;
            return;
        }
        m_head.start(static_cast<unsigned>(code), m_head_request);
        location.clear();
    }
    void on_field_impl(http::field name_code, beast::string_view name, beast::string_view value,
                       error_code&) override {
        m_head.line(field_view(name), field_view(value));
        if (name_code == http::field::location && location.empty())
            location.assign(value.data(), value.size());
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(beast::string_view body, error_code&) override {
        decoded.append(body.data(), body.size());
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
        decoded.append(body.data(), body.size());
        return body.size();
    }
    void on_finish_impl(error_code&) override {}

    AnswerHead& m_head;
    bool m_head_request;
};

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "host" and "port" of an authority, brackets of an IPv6 literal removed.
std::pair<std::string, std::string> host_and_port(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port = "80";
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    return {std::string(host), std::string(port)};
}

// The Host line names the port only when it is not the scheme's own, as browsers and libcurl do.
std::string_view host_line_value(std::string_view authority) {
    if (authority.ends_with(":80")) authority.remove_suffix(3);
    return authority;
}

std::string failure_text(const error_code& error, const RelayLimits& limits, bool in_body) {
    if (error == beast::error::timeout) {
        return in_body ? fmt::format("no data received for {} ms", limits.upstream_idle_timeout.count())
                       : fmt::format("no answer within {} ms", limits.upstream_head_timeout.count());
    }
    if (error == http::error::end_of_stream || error == asio::error::eof)
        return in_body ? "the server closed the connection before the end of the body"
                       : "the server closed the connection without an answer";
    if (error == http::error::partial_message) return "the server closed the connection within its answer";
    return error.message();
}

// Failures on a kept connection before any byte of the answer: the origin may have closed it
// while it waited.
bool worth_retrying(const error_code& error) {
    return error == http::error::end_of_stream || error == asio::error::eof ||
           error == asio::error::connection_reset || error == asio::error::broken_pipe;
}

// The methods HTTP lets a client repeat when it cannot tell whether the origin got them.
bool may_repeat(std::string_view method) {
    for (std::string_view idempotent : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"})
        if (method == idempotent) return true;
    return false;
}

}  // namespace

// A connection to the origin. Its waits are bounded by one timer that is set once and only moved
// on when it rings (every few seconds while a wait lasts, to have the socket looked at again): a
// request moves a deadline, not a timer, so a kept connection's requests cost no timer operations.
struct OriginLink::Connection {
    explicit Connection(const asio::any_io_executor& executor) : stream(executor), watchdog(executor) {}
    ~Connection() { watchdog.cancel(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// From now on, the origin has `limit` to bring what is awaited; past it the connection is
    /// closed and the wait in progress ends with an error.
    void bound(std::chrono::milliseconds limit) {
        deadline = clock_type::now() + limit;
        // The timer moves only when it would ring late: a shorter bound than the one it keeps.
        if (!watching || watchdog.expiry() > deadline) watch();
    }
    /// Nothing is awaited from the origin (the relay writes to the browser, or keeps the connection
    /// for the next request).
    void unbound() { deadline = clock_type::time_point::max(); }
    /// The failure of a wait, as the watchdog ends it.
    error_code failure(const error_code& error) const {
        return expired ? error_code(beast::error::timeout) : error;
    }

    ReadySocket stream;
    asio::steady_timer watchdog;
    clock_type::time_point deadline = clock_type::time_point::max();
    bool watching = false;
    bool expired = false;
    beast::flat_buffer buffer;
    std::string authority;
    clock_type::time_point idle_since{};

  private:
    void watch() {
        watching = true;
        // A wait this replaces ends cancelled, as does the last one when the connection goes away:
        // a cancelled wait touches nothing.
        watchdog.expires_at(std::min(deadline, clock_type::now() + k_origin_recheck));
        watchdog.async_wait([this](error_code ec) {
            if (ec) return;
            watching = false;
            if (deadline == clock_type::time_point::max()) return;
            if (clock_type::now() < deadline) {
                stream.recheck();
                watch();
                return;
            }
            expired = true;
            error_code ignored;
            stream.next_layer().close(ignored);
        });
    }
};

OriginLink::OriginLink(asio::any_io_executor executor) : m_executor(std::move(executor)) {}

OriginLink::~OriginLink() = default;

std::unique_ptr<OriginLink::Connection> OriginLink::take(std::string_view authority) {
    std::unique_ptr<Connection> connection = std::move(m_kept);
    if (connection && connection->authority == authority &&
        clock_type::now() - connection->idle_since < k_kept_idle_limit &&
        still_open(connection->stream.next_layer()))
        return connection;
    return nullptr;
}

void OriginLink::give(std::unique_ptr<Connection> connection) {
    if (connection->buffer.capacity() > k_kept_buffer) connection->buffer = beast::flat_buffer();
    connection->idle_since = clock_type::now();
    m_kept = std::move(connection);
}

void OriginLink::drop() {
    m_kept.reset();
}

bool http_proxy_configured() {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

bool direct_forwarding_serves(std::string_view origin, bool proxy_configured) {
    // libcurl knows the proxy rules (exceptions included): with a proxy set, it carries the request.
    return origin.starts_with("http://") && !proxy_configured;
}

common::net::CurlRequest curl_request(const ForwardRequest& request) {
    common::net::CurlRequest out;
    out.method = std::string(request.method);
    out.url = request.url;
    out.headers.reserve(request.lines->size());
    for (const auto& [name, value] : *request.lines) out.headers.emplace_back(name, value);
    if (request.body != nullptr) out.body = request.body->flatten();
    // The origin may have taken a request that a kept connection then lost the answer of.
    out.fresh_connection = !may_repeat(request.method);
    return out;
}

namespace {

class DirectAnswer final : public AnswerSource {
  public:
    DirectAnswer(OriginLink& link, common::net::CurlDriver& driver, const common::net::CurlPolicy& policy,
                 const RelayLimits& limits, const ForwardRequest& request, AnswerHead& head)
        : m_link(link),
          m_driver(driver),
          m_policy(policy),
          m_limits(limits),
          m_request(request),
          m_head(head) {}

    ~DirectAnswer() override { finish(false); }

    asio::awaitable<std::optional<ForwardError>> start() override {
        write_request_head();
        m_out.clear();
        m_out.emplace_back(m_head_text.data(), m_head_text.size());
        if (m_request.body != nullptr)
            for (const auto& piece : m_request.body->buffers()) m_out.push_back(piece);
        for (;;) {
            m_connection = m_link.take(m_request.authority);
            const bool reused = m_connection != nullptr;
            if (!reused) {
                m_connection = std::make_unique<OriginLink::Connection>(m_link.executor());
                m_connection->authority = std::string(m_request.authority);
            }
            ReadySocket& stream = m_connection->stream;
            m_connection->bound(m_limits.upstream_head_timeout);
            if (!reused) {
                if (auto error = co_await connect())
                    co_return ForwardError{ForwardError::Stage::send, *error};
            }
            auto [write_error, written] = co_await asio::async_write(stream, m_out, as_result);
            error_code read_error;
            if (!write_error) read_error = co_await read_head();
            const error_code error = m_connection->failure(write_error ? write_error : read_error);
            if (!error) break;
            // A kept connection the origin ended before any byte of an answer: the request goes
            // once more, on a new connection, only when none of its bytes left or HTTP lets it be
            // repeated; any other request must not reach the origin twice.
            const bool answer_began = m_parser && m_parser->got_some();
            const bool again = reused && !answer_began && worth_retrying(error) &&
                               ((write_error && written == 0) || may_repeat(m_request.method));
            std::string description = m_parser && m_parser->malformed_status
                                          ? std::string(k_malformed_status)
                                          : failure_text(error, m_limits, false);
            m_connection.reset();
            m_parser.reset();
            if (!again) co_return ForwardError{ForwardError::Stage::send, std::move(description)};
        }
        m_connection->unbound();
        const unsigned status = m_head.status();
        if (is_redirect(status) && !m_parser->location.empty()) co_return co_await follow();
        if (m_head.has_body()) {
            if (auto length = m_parser->content_length()) m_remaining = *length;
        }
        co_return std::nullopt;
    }

    asio::awaitable<AnswerPiece> next() override {
        if (m_continued) co_return co_await m_continued->next();
        ReadySocket& stream = m_connection->stream;
        beast::flat_buffer& buffer = m_connection->buffer;
        if (m_remaining) {
            // A body with a length passes as it is read: no parser, no copy.
            buffer.consume(m_handed);
            m_handed = 0;
            if (*m_remaining == 0) co_return AnswerPiece{{}, true, std::nullopt};
            if (buffer.size() == 0) {
                m_connection->bound(m_limits.upstream_idle_timeout);
                const std::size_t wanted =
                    static_cast<std::size_t>(std::min<std::uint64_t>(*m_remaining, k_read_size));
                auto [error, size] = co_await stream.async_read_some(buffer.prepare(wanted), as_result);
                m_connection->unbound();
                buffer.commit(size);
                if (error && size == 0)
                    co_return AnswerPiece{
                        {}, false, failure_text(m_connection->failure(error), m_limits, true)};
            }
            m_handed = static_cast<std::size_t>(std::min<std::uint64_t>(*m_remaining, buffer.size()));
            *m_remaining -= m_handed;
            co_return AnswerPiece{std::string_view(static_cast<const char*>(buffer.data().data()), m_handed),
                                  *m_remaining == 0, std::nullopt};
        }
        AnswerParser& parser = *m_parser;
        parser.decoded.clear();
        while (parser.decoded.empty() && !parser.is_done()) {
            m_connection->bound(m_limits.upstream_idle_timeout);
            auto [error, size] = co_await http::async_read_some(stream, buffer, parser, as_result);
            (void)size;
            m_connection->unbound();
            if (error)
                co_return AnswerPiece{{}, false, failure_text(m_connection->failure(error), m_limits, true)};
        }
        co_return AnswerPiece{parser.decoded, parser.is_done(), std::nullopt};
    }

    void finish(bool whole) override {
        if (m_continued) {
            m_continued->finish(whole);
            m_continued.reset();
        }
        if (!m_connection) return;
        if (m_remaining) {
            m_connection->buffer.consume(m_handed);
            m_handed = 0;
        }
        const bool complete = m_remaining ? *m_remaining == 0 : m_parser && m_parser->is_done();
        // Bytes beyond the answer, or an answer that ends with the connection, leave nothing to
        // reuse. Nor does a request body: an origin that answered from the head may read it as
        // requests of its own, whose answers would meet the next request, and with the body
        // written in one go the relay cannot see whether it did.
        const bool sent_body = m_request.body != nullptr && !m_request.body->empty();
        if (whole && complete && !sent_body && m_parser->keep_alive() && !m_head.closes() &&
            m_connection->buffer.size() == 0) {
            m_connection->unbound();
            m_link.give(std::move(m_connection));
        }
        m_connection.reset();
        m_parser.reset();
    }

  private:
    void write_request_head() {
        std::string& out = m_head_text;
        out.reserve(512);
        out.append(m_request.method);
        out.push_back(' ');
        out.append(m_request.path_and_query);
        out.append(" HTTP/1.1\r\nHost: ");
        out.append(host_line_value(m_request.authority));
        out.append("\r\n");
        for (const auto& [name, value] : *m_request.lines) {
            out.append(name);
            out.append(": ");
            out.append(value);
            out.append("\r\n");
        }
        const std::size_t body_size = m_request.body != nullptr ? m_request.body->size() : 0;
        const bool sends_body = body_size > 0 || m_request.method == "POST" || m_request.method == "PUT" ||
                                m_request.method == "PATCH";
        if (!m_request.has_length && sends_body)
            fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", body_size);
        out.append("\r\n");
    }

    asio::awaitable<std::optional<std::string>> connect() {
        auto [host, port] = host_and_port(m_request.authority);
        tcp::socket& socket = m_connection->stream.next_layer();
        error_code error;
        const auto address = asio::ip::make_address(host, error);
        if (!error) {
            auto [connect_error] = co_await socket.async_connect(
                tcp::endpoint(address, static_cast<unsigned short>(std::atoi(port.c_str()))), as_result);
            error = connect_error;
        } else {
            tcp::resolver resolver(m_link.executor());
            auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, port, as_result);
            error = resolve_error;
            if (!error) {
                auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, as_result);
                (void)endpoint;
                error = connect_error;
            }
        }
        error = m_connection->failure(error);
        if (error) {
            co_return fmt::format(
                "could not connect to {}: {}", m_request.authority,
                error == beast::error::timeout ? failure_text(error, m_limits, false) : error.message());
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        co_return std::nullopt;
    }

    // The status line as far as its line end, with the blank before an empty reason put in
    // where the origin left it out: the parser wants it, browsers do without.
    asio::awaitable<error_code> mend_status_line() {
        beast::flat_buffer& buffer = m_connection->buffer;
        for (;;) {
            const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
            if (bytes.find('\n') != std::string_view::npos || bytes.size() >= k_answer_header_limit) {
                if (const auto at = missing_reason_blank(bytes)) {
                    std::string mended(bytes);
                    mended.insert(*at, 1, ' ');
                    buffer.consume(buffer.size());
                    const auto room = buffer.prepare(mended.size());
                    std::memcpy(room.data(), mended.data(), mended.size());
                    buffer.commit(mended.size());
                }
                co_return error_code{};
            }
            auto [error, size] =
                co_await m_connection->stream.async_read_some(buffer.prepare(4096), as_result);
            buffer.commit(size);
            if (error) co_return error;
        }
    }

    // The final answer's head: interim answers are read past.
    asio::awaitable<error_code> read_head() {
        for (;;) {
            m_parser.emplace(m_head, m_request.head_request);
            if (auto error = co_await mend_status_line()) co_return error;
            auto [error, size] = co_await http::async_read_header(m_connection->stream, m_connection->buffer,
                                                                  *m_parser, as_result);
            (void)size;
            if (error) co_return error;
            const unsigned status = m_head.status();
            if (status == 101) co_return http::error::bad_status;
            if (status / 100 != 1) co_return error_code{};
        }
    }

    // A redirect: its body is not the browser's, and the rest of the chain goes through libcurl,
    // which follows it under the same rules (schemes, hop count, credentials, method changes).
    asio::awaitable<std::optional<ForwardError>> follow() {
        const unsigned status = m_head.status();
        const std::string location = m_parser->location;
        // The redirect's own body ends the connection's use.
        m_connection.reset();
        m_parser.reset();
        auto refuse = [](std::string text) {
            return ForwardError{ForwardError::Stage::send, std::move(text)};
        };
        if (m_policy.max_redirects < 1) co_return refuse(m_policy.too_many_redirects);
        auto target = common::net::resolve_location(m_request.url, location);
        if (!target) co_return refuse("the redirect location is not a valid URL");
        const std::string scheme =
            common::ascii_lower(std::string_view(*target).substr(0, target->find("://")));
        if (target->find("://") == std::string::npos || (scheme != "http" && scheme != "https"))
            co_return refuse(m_policy.redirect_scheme_refusal);

        common::net::CurlRequest next = curl_request(m_request);
        const bool leaves_origin = m_policy.keep_credentials_on_origin &&
                                   common::net::url_origin(*target) != common::net::url_origin(m_request.url);
        const bool to_get = ((status == 301 || status == 302) && next.method == "POST") ||
                            (status == 303 && next.method != "HEAD");
        std::erase_if(next.headers, [&](const auto& line) {
            return (leaves_origin && common::net::is_credential_line(line.first)) ||
                   (to_get && common::net::is_body_line(line.first));
        });
        if (to_get) {
            next.method = "GET";
            next.body.clear();
        }
        next.url = std::move(*target);
        m_rest_policy = m_policy;
        m_rest_policy.max_redirects = m_policy.max_redirects - 1;
        m_continued = curl_answer(m_driver, m_rest_policy, std::move(next), m_head, m_request.head_request);
        co_return co_await m_continued->start();
    }

    OriginLink& m_link;
    common::net::CurlDriver& m_driver;
    const common::net::CurlPolicy& m_policy;
    const RelayLimits& m_limits;
    const ForwardRequest& m_request;
    AnswerHead& m_head;
    std::string m_head_text;
    std::vector<asio::const_buffer> m_out;
    std::unique_ptr<OriginLink::Connection> m_connection;
    std::optional<AnswerParser> m_parser;
    std::optional<std::uint64_t> m_remaining;  // of a body with a length
    std::size_t m_handed = 0;                  // bytes of `buffer` handed out by the last `next`
    common::net::CurlPolicy m_rest_policy;
    std::unique_ptr<AnswerSource> m_continued;
};

}  // namespace

std::unique_ptr<AnswerSource> direct_answer(OriginLink& link, common::net::CurlDriver& driver,
                                            const common::net::CurlPolicy& policy, const RelayLimits& limits,
                                            const ForwardRequest& request, AnswerHead& head) {
    return std::make_unique<DirectAnswer>(link, driver, policy, limits, request, head);
}

}  // namespace tarnwick::vnc_proxy
