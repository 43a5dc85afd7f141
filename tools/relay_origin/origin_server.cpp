/*
 * Runs a small HTTP and WebSocket server on loopback whose paths give fixed, easily checked
 * answers. start opens the listeners, queues an accept loop for each and then starts the threads
 * that run the shared io_context. Each accepted connection gets its own strand and, after a TLS
 * handshake where needed, enters serve, which reads requests one by one and passes them to answer,
 * or hands the whole stream to websocket_echo on an upgrade. Connections share the WebSocket
 * records and the list of stalled /slow requests, both guarded by one mutex, and an atomic request
 * counter.
 */
#include "origin_server.hpp"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace relay_origin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using nlohmann::json;

namespace {

// With this token an awaited operation returns its error code in a tuple instead of throwing, so a
// dropped connection is an ordinary branch.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

const unsigned char k_gzip_body[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xff, 0x4b, 0xce,
                                     0xcf, 0x2d, 0x28, 0x4a, 0x2d, 0x2e, 0x4e, 0x4d, 0x51, 0x48, 0xca, 0x4f,
                                     0xa9, 0x54, 0xc8, 0x4f, 0x53, 0x28, 0xc9, 0x48, 0x55, 0x28, 0x49, 0x2d,
                                     0x2e, 0x51, 0xc8, 0x2f, 0xca, 0x4c, 0xcf, 0xcc, 0xe3, 0x4a, 0xa6, 0x97,
                                     0x12, 0x00, 0x49, 0xe9, 0x9f, 0x06, 0x8c, 0x00, 0x00, 0x00};

const char* const k_framed_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>framed</title></head>
<body><p id="state">framed</p>
<script>
const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
socket.onopen = () => socket.send('hello through the relay');
socket.onmessage = (event) => {
  document.getElementById('state').textContent = 'echo:' + event.data;
  parent.postMessage('echo:' + event.data, '*');
};
socket.onerror = () => parent.postMessage('error', '*');
</script></body></html>
)";

// Turns "%2Fecho+1" into "/echo 1". An escape that is cut short, or that stoi cannot read, is
// copied through unchanged, so "50%" stays "50%".
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int value = 0;
            auto hex = std::string(text.substr(i + 1, 2));
            try {
                value = std::stoi(hex, nullptr, 16);
            } catch (...) {
                out += text[i];
                continue;
            }
            out += static_cast<char>(value);
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Target {
    std::string path;
    std::string query;
    // Walks the pairs from left to right and decodes the first match: with "to=%2Fa&code=307",
    // "to" gives "/a". The result is empty for a missing name as well as for an empty value, so
    // callers can't tell the two apart.
    std::string param(std::string_view name) const {
        std::string_view rest = query;
        while (!rest.empty()) {
            auto amp = rest.find('&');
            auto pair = rest.substr(0, amp);
            auto eq = pair.find('=');
            // Without '=' eq is npos, so the whole pair is compared as the name.
            if (pair.substr(0, eq) == name)
                return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
            if (amp == std::string_view::npos) break;
            rest = rest.substr(amp + 1);
        }
        return {};
    }
};

// Only the first '?' separates; later ones stay in the query. The path is kept undecoded, and
// answer compares it in that form.
Target split_target(std::string_view target) {
    auto question = target.find('?');
    Target out;
    out.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) out.query = std::string(target.substr(question + 1));
    return out;
}

json header_lines(const http::fields& fields) {
    json lines = json::array();
    for (const auto& field : fields)
        lines.push_back({std::string(field.name_string()), std::string(field.value())});
    return lines;
}

}  // namespace

// The state that connections on different threads share. The coroutines hold a plain pointer to
// it, so it must outlive the threads that run them.
struct OriginServer::Impl {
    // Declared first because the acceptors are built from it; it is therefore also destroyed last.
    asio::io_context io;
    // Filled only when both PEM texts are given. The secure accept loop, which dereferences it, is
    // spawned only in that case.
    std::optional<asio::ssl::context> tls;
    tcp::acceptor http_acceptor{io};
    tcp::acceptor https_acceptor{io};
    std::vector<std::thread> threads;
    std::atomic<unsigned> requests{0};

    // Guards records and slow_waiters. It is mutable so that the const ws_records_text can take
    // it.
    mutable std::mutex lock;
    json records = json::array();
    std::list<std::shared_ptr<asio::steady_timer>> slow_waiters;

    // Adds the entry of one WebSocket connection and returns its index. An index is handed out
    // rather than a reference because a later push_back may move the entries.
    std::size_t new_record(json headers) {
        std::lock_guard guard(lock);
        records.push_back({{"headers", std::move(headers)},
                           {"pings", json::array()},
                           {"pongs", json::array()},
                           {"close_code", nullptr},
                           {"messages", 0}});
        return records.size() - 1;
    }
    // Applies the change under the lock. The mutex is not recursive, so the callback must not call
    // new_record or ws_records_text.
    void update_record(std::size_t index, const std::function<void(json&)>& change) {
        std::lock_guard guard(lock);
        change(records[index]);
    }
    std::string ws_records_text() const {
        std::lock_guard guard(lock);
        // Ping and pong payloads may hold bytes that are not UTF-8; the strict handler would throw
        // on them, while this one puts replacement characters in their place.
        return records.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    template <class Stream>
    asio::awaitable<void> serve(Stream stream);
    template <class Stream>
    asio::awaitable<bool> answer(Stream& stream, http::request<http::string_body>& request);
    template <class Stream>
    asio::awaitable<void> websocket_echo(Stream stream, http::request<http::string_body> request);
    asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, bool secure);
};

// Finishes the upgrade that serve has already read, then echoes messages until the connection
// ends. It owns the stream, which closes when the coroutine is done.
template <class Stream>
asio::awaitable<void> OriginServer::Impl::websocket_echo(Stream stream,
                                                         http::request<http::string_body> request) {
    Target target = split_target(std::string_view(request.target().data(), request.target().size()));
    websocket::stream<Stream> ws(std::move(stream));
    // Raises the library's default message limit to 128 MiB, so large messages can be echoed too.
    ws.read_message_max(128u * 1024 * 1024);
    // Recorded before the handshake is answered, so an upgrade that fails in async_accept still
    // leaves an entry.
    std::size_t record = new_record(header_lines(request.base()));
    std::string chosen;
    if (target.path == "/ws-proto") {
        // Answers with this protocol whatever the client offered, even if it offered none.
        chosen = "unoffered";
    } else if (auto offered = request.find(http::field::sec_websocket_protocol); offered != request.end()) {
        std::string_view line(offered->value().data(), offered->value().size());
        // Takes the first protocol offered: "chat, superchat" gives "chat". Without a comma find
        // returns npos and the whole line is taken.
        chosen = std::string(line.substr(0, line.find(',')));
        while (!chosen.empty() && chosen.back() == ' ') chosen.pop_back();
    }
    // Must be set before async_accept, which builds the response that it changes.
    ws.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& response) {
        if (!chosen.empty()) response.set(http::field::sec_websocket_protocol, chosen);
    }));
    // Runs while a read or another operation on ws handles a control frame. Close frames are
    // skipped here because the loop below takes their code from ws.reason().
    ws.control_callback([this, record](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::close) return;
        update_record(record, [&](json& r) {
            r[kind == websocket::frame_type::ping ? "pings" : "pongs"].push_back(std::string(payload));
        });
    });
    auto [accept_error] = co_await ws.async_accept(request, as_result);
    if (accept_error) co_return;
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, size] = co_await ws.async_read(buffer, as_result);
        (void)size;
        if (ec) {
            if (ec == websocket::error::closed) {
                // A close frame without a code is recorded as 1005, the protocol's number for "no
                // status received". When a read fails in another way, close_code stays null.
                int code = ws.reason().code == websocket::close_code::none
                               ? 1005
                               : static_cast<int>(ws.reason().code);
                update_record(record, [code](json& r) { r["close_code"] = code; });
            }
            break;
        }
        // Counts every complete message, including the two commands below.
        update_record(record, [](json& r) { r["messages"] = r["messages"].get<int>() + 1; });
        std::string text = beast::buffers_to_string(buffer.data());
        if (ws.got_text() && text == "__ping__") {
            // async_read appends to the buffer, so it must be emptied before the next read or the
            // following message would begin with this one.
            buffer.consume(buffer.size());
            (void)co_await ws.async_ping(websocket::ping_data("origin-ping"), as_result);
            continue;
        }
        // Only a text message is a command; the same bytes sent as binary are echoed. A close
        // started here leaves close_code null, because the loop ends without another read.
        if (ws.got_text() && text == "__close__") {
            buffer.consume(buffer.size());
            (void)co_await ws.async_close(
                websocket::close_reason(static_cast<websocket::close_code>(4000), "bye"), as_result);
            break;
        }
        // Sends the echo back as the type that came in, text or binary.
        ws.text(ws.got_text());
        auto [write_error, written] = co_await ws.async_write(buffer.data(), as_result);
        (void)written;
        if (write_error) break;
        buffer.consume(buffer.size());
    }
    ws.control_callback();
}

// Writes one answer and returns whether serve may read another request from this connection: the
// write must have succeeded and the client must have wanted to keep the connection. Most branches
// only fill response and share the ending; /chunked and /truncate write for themselves.
template <class Stream>
asio::awaitable<bool> OriginServer::Impl::answer(Stream& stream, http::request<http::string_body>& request) {
    Target target = split_target(std::string_view(request.target().data(), request.target().size()));
    http::response<http::string_body> response{http::status::ok, 11};
    response.keep_alive(request.keep_alive());
    const std::string& path = target.path;
    // These two paths are left out so that releasing stalls or reading records doesn't change
    // request_count.
    if (path != "/slow/finish" && path != "/ws-records") requests.fetch_add(1);

    if (path == "/echo") {
        // body_size keeps the true byte count, since the dump below may replace invalid UTF-8 in
        // body and so change its length.
        json record = {{"method", std::string(request.method_string())},
                       {"target", std::string(request.target())},
                       {"headers", header_lines(request.base())},
                       {"body", request.body()},
                       {"body_size", request.body().size()}};
        response.set(http::field::content_type, "application/json");
        response.body() = record.dump(-1, ' ', false, json::error_handler_t::replace);
    } else if (path == "/framed") {
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.insert("X-Frame-Options", "DENY");
        response.insert("Content-Security-Policy", "frame-ancestors 'none'");
        response.insert("Content-Security-Policy-Report-Only", "default-src 'self'");
        // insert adds a field beside an existing one of the same name; set would leave only the
        // second cookie.
        response.insert("Set-Cookie", "first=1; Path=/");
        response.insert("Set-Cookie", "second=2; Path=/");
        response.body() = k_framed_page;
    } else if (path == "/gz") {
        response.set(http::field::content_type, "text/plain");
        response.set(http::field::content_encoding, "gzip");
        // The size is given because the data contains zero bytes.
        response.body().assign(reinterpret_cast<const char*>(k_gzip_body), sizeof k_gzip_body);
    } else if (path == "/chunked") {
        http::response<http::empty_body> head{http::status::ok, 11};
        head.set(http::field::content_type, "text/plain");
        // The head and each chunk are written separately, so this branch returns before
        // prepare_payload, which would work out a length instead.
        head.chunked(true);
        head.keep_alive(request.keep_alive());
        http::response_serializer<http::empty_body> serializer(head);
        auto [ec, n] = co_await http::async_write_header(stream, serializer, as_result);
        (void)n;
        if (ec) co_return false;
        for (std::string_view part : {"part one|", "part two|", "part three"}) {
            auto [chunk_error, written] =
                co_await asio::async_write(stream, http::make_chunk(asio::buffer(part)), as_result);
            (void)written;
            if (chunk_error) co_return false;
        }
        // The zero-length chunk ends the body; without it the client would keep waiting on an open
        // connection.
        auto [last_error, written] = co_await asio::async_write(stream, http::make_chunk_last(), as_result);
        (void)written;
        co_return !last_error && request.keep_alive();
    } else if (path == "/bytes") {
        // Stays 0, and the body empty, when n is missing or not a number.
        std::size_t n = 0;
        try {
            n = std::stoull(target.param("n"));
        } catch (...) {
        }
        std::string body(n, '\0');
        // The pattern repeats every 251 bytes and so doesn't line up with blocks of 256: byte 250
        // is 250, byte 251 is 0 and byte 256 is 5. Shifted or lost data shows up as a mismatch.
        for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>(i % 251);
        response.set(http::field::content_type, "application/octet-stream");
        response.body() = std::move(body);
    } else if (path.rfind("/redirect/", 0) == 0) {
        // Skips the 10 characters of "/redirect/". From /redirect/3?to=X the client goes to
        // /redirect/2?to=X, then /redirect/1?to=X, then X/echo, which makes three redirects. The
        // query is carried along because each hop needs "to" and "code" again.
        int hops = std::atoi(path.c_str() + 10);
        std::string code = target.param("code");
        response.result(code.empty() ? 302u : static_cast<unsigned>(std::stoi(code)));
        if (hops > 1) {
            response.set(http::field::location, "/redirect/" + std::to_string(hops - 1) +
                                                    (target.query.empty() ? "" : "?" + target.query));
        } else {
            response.set(http::field::location, target.param("to") + "/echo");
        }
        response.body() = "redirecting";
    } else if (path == "/location") {
        response.result(302);
        response.set(http::field::location, target.param("to"));
    } else if (path.rfind("/status/", 0) == 0) {
        // Skips the 8 characters of "/status/".
        unsigned code = static_cast<unsigned>(std::atoi(path.c_str() + 8));
        response.result(code);
        response.set(http::field::content_type, "text/plain");
        // 204 and 304 answers may not carry a body.
        if (code != 204 && code != 304) response.body() = "status " + std::to_string(code);
    } else if (path == "/slow") {
        // This expiry is never reached in practice; the wait ends when /slow/finish cancels the
        // timer, and the resulting error is ignored.
        auto timer = std::make_shared<asio::steady_timer>(stream.get_executor(),
                                                          asio::steady_timer::time_point::max());
        {
            // The scope drops the lock before the co_await: the coroutine may resume on another
            // thread, and a mutex must be unlocked by the thread that locked it.
            std::lock_guard guard(lock);
            slow_waiters.push_back(timer);
        }
        (void)co_await timer->async_wait(as_result);
        response.body() = "slow done";
    } else if (path == "/slow/finish") {
        std::list<std::shared_ptr<asio::steady_timer>> waiting;
        {
            std::lock_guard guard(lock);
            // Taking the whole list at once releases each waiter a single time and keeps the lock
            // short. A request that stalls after this waits for the next /slow/finish.
            waiting.swap(slow_waiters);
        }
        // A timer must not be used from two threads at once, so each is cancelled on its own
        // connection's strand. That also means the cancel can't run between the listing of a timer
        // and the start of its wait. The captured pointer keeps the timer alive until then.
        for (auto& timer : waiting) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
        response.body() = std::to_string(waiting.size());
    } else if (path == "/slow/waiting") {
        std::lock_guard guard(lock);
        response.body() = std::to_string(slow_waiters.size());
    } else if (path == "/truncate") {
        // Announces 1000 bytes but sends 10, and the false below closes the connection, so the
        // reader sees a body cut short.
        std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly these";
        (void)co_await asio::async_write(stream, asio::buffer(raw), as_result);
        co_return false;
    } else if (path == "/ws-records") {
        response.set(http::field::content_type, "application/json");
        response.body() = ws_records_text();
    } else if (path == "/ws-401") {
        // serve sends even upgrade requests for this path here, so a WebSocket client gets a plain
        // refusal.
        response.result(401);
        response.body() = "unauthorised";
    } else {
        response.result(404);
        response.body() = "not found";
    }
    // Sets the length from the body, so it must come after the branch has filled it.
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        // A HEAD answer names the length of the GET body but carries none.
        auto length = response.body().size();
        response.body().clear();
        // Set by hand after the clear, because a length worked out from the emptied body would be
        // 0.
        response.content_length(length);
        http::response_serializer<http::string_body> serializer(response);
        auto [ec, n] = co_await http::async_write_header(stream, serializer, as_result);
        (void)n;
        co_return !ec && request.keep_alive();
    }
    auto [ec, n] = co_await http::async_write(stream, response, as_result);
    (void)n;
    co_return !ec && request.keep_alive();
}

template <class Stream>
asio::awaitable<void> OriginServer::Impl::serve(Stream stream) {
    // Lives across requests because one read may already take in the start of the next one.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles a single message, so every request gets a new one.
        http::request_parser<http::string_body> parser;
        // Lifts the default body limit, and the next line widens the header limit to 1 MiB, so
        // large requests reach the answers.
        parser.body_limit(boost::none);
        parser.header_limit(1024 * 1024);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, as_result);
        (void)n;
        // Also the normal way out, when the client closes between requests.
        if (ec) break;
        auto request = parser.release();
        Target target = split_target(std::string_view(request.target().data(), request.target().size()));
        if (websocket::is_upgrade(request) && target.path != "/ws-401") {
            // Counted here because upgrades bypass answer, which counts the other requests.
            requests.fetch_add(1);
            co_await websocket_echo(std::move(stream), std::move(request));
            // The stream has been moved away, so the shutdown below must not be reached.
            co_return;
        }
        if (!co_await answer(stream, request)) break;
    }
    error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> OriginServer::Impl::accept_loop(tcp::acceptor& acceptor, bool secure) {
    for (;;) {
        // The new socket's strand keeps the handlers of one connection from overlapping, while
        // different connections run in parallel on the threads.
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), as_result);
        if (ec) break;
        if (!secure) {
            asio::co_spawn(socket.get_executor(), serve(beast::tcp_stream(std::move(socket))),
                           asio::detached);
            continue;
        }
        // Copied before the lambda's capture moves the socket.
        auto executor = socket.get_executor();
        asio::co_spawn(
            executor,
            [this, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
                // The handshake runs in the connection's own coroutine, so a slow client doesn't
                // hold up the accept loop.
                beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
                auto [handshake_error] =
                    co_await stream.async_handshake(asio::ssl::stream_base::server, as_result);
                if (handshake_error) co_return;
                co_await serve(std::move(stream));
            },
            asio::detached);
    }
}

OriginServer::OriginServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// stop makes every run() return, and the joins make sure no thread still uses Impl when it is
// destroyed. Requests still stalled are dropped without an answer.
OriginServer::~OriginServer() {
    m_impl->io.stop();
    for (auto& thread : m_impl->threads) thread.join();
}

std::uint16_t OriginServer::http_port() const {
    return m_impl->http_acceptor.local_endpoint().port();
}

std::uint16_t OriginServer::https_port() const {
    // The HTTPS acceptor is opened only with a certificate and key; local_endpoint would throw on
    // a closed one.
    return m_impl->https_acceptor.is_open() ? m_impl->https_acceptor.local_endpoint().port() : 0;
}

unsigned OriginServer::request_count() const {
    return m_impl->requests.load();
}

json OriginServer::ws_records() const {
    // Goes through text so that the caller gets an independent copy and the lock is held only for
    // the dump.
    return json::parse(m_impl->ws_records_text());
}

// Returns null when a listener can't be opened or the PEM texts are rejected. With only one of the
// two texts it serves plain HTTP alone.
std::unique_ptr<OriginServer> OriginServer::start(const OriginOptions& options) {
    auto impl = std::make_unique<Impl>();
    error_code ec;
    tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
    // Each step runs only if the one before succeeded, so ec keeps the first error.
    auto open = [&](tcp::acceptor& acceptor) {
        acceptor.open(loopback.protocol(), ec);
        if (!ec) acceptor.bind(loopback, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        return !ec;
    };
    if (!open(impl->http_acceptor)) return nullptr;
    if (!options.cert_pem.empty() && !options.key_pem.empty()) {
        impl->tls.emplace(asio::ssl::context::tls_server);
        impl->tls->use_certificate_chain(asio::buffer(options.cert_pem), ec);
        if (!ec) impl->tls->use_private_key(asio::buffer(options.key_pem), asio::ssl::context::pem, ec);
        if (ec || !open(impl->https_acceptor)) return nullptr;
        asio::co_spawn(impl->io, impl->accept_loop(impl->https_acceptor, true), asio::detached);
    }
    // Queued before any thread starts: the pending accepts are the work that keeps run() from
    // returning.
    asio::co_spawn(impl->io, impl->accept_loop(impl->http_acceptor, false), asio::detached);
    // At least one thread runs even if options.threads is 0.
    for (unsigned i = 0; i < std::max(1u, options.threads); ++i) {
        impl->threads.emplace_back([raw = impl.get()] { raw->io.run(); });
    }
    return std::unique_ptr<OriginServer>(new OriginServer(std::move(impl)));
}

}  // namespace relay_origin
