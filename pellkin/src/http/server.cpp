#include "http/server.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <list>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "common/net/guarded_io.hpp"
#include "common/text.hpp"
#include "http/arriving_body.hpp"
#include "http/upgrade.hpp"
#include "log_setup.hpp"

namespace pellkin::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Bodies other than action records are small; action bodies may carry whole files, Base64 encoded.
constexpr std::uint64_t default_body_limit = 1024 * 1024;
constexpr std::uint64_t action_body_limit = 256ull * 1024 * 1024;

using RequestParser = bhttp::request_parser<ArrivingBody>;

bool out_of_memory(const beast::error_code& error) {
    return error == boost::system::errc::not_enough_memory;
}

// The body did not keep arriving, or its place went to a new connection: the stream is closed.
bool ended_by_limits(const beast::error_code& error) {
    return error == beast::error::timeout || error == asio::error::operation_aborted;
}

bool has_token(std::string_view list, std::string_view token) {
    const std::string text = common::ascii_lower(list);
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string_view piece(text.data() + start, end - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        if (piece == token) return true;
        start = end + 1;
    }
    return false;
}

bool is_websocket_upgrade(const Request& request) {
    const auto connection = request.header("Connection");
    const auto upgrade = request.header("Upgrade");
    return request.method == "GET" && connection && upgrade && has_token(*connection, "upgrade") &&
           has_token(*upgrade, "websocket");
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// Fills `request` from a parsed head, reusing what its texts already hold: a connection
// keeps one request for all the requests it carries.
template <class Body>
void fill_request(Request& request, const bhttp::request<Body>& message, const std::string& client) {
    request.method.assign(message.method_string().data(), message.method_string().size());
    request.target.assign(message.target().data(), message.target().size());
    request.path.assign(request.target, 0, request.target.find('?'));
    std::size_t count = 0;
    for (auto it = message.begin(); it != message.end(); ++it) ++count;
    request.headers.resize(count);
    auto header = request.headers.begin();
    for (const auto& field : message) {
        header->first.assign(field.name_string().data(), field.name_string().size());
        header->second.assign(field.value().data(), field.value().size());
        ++header;
    }
    request.body.clear();
    if (request.client != client) request.client = client;
}

template <class Body>
Request to_request(const bhttp::request<Body>& message, const std::string& client) {
    Request request;
    fill_request(request, message, client);
    return request;
}

// Ends a connection whose request body was left unread. Closing at once would reset the
// connection and could destroy the answer before the client reads it, so the sending side is
// shut first and what the client still sends is read and dropped for a short while.
asio::awaitable<void> drain_and_close(beast::tcp_stream& stream) {
    beast::error_code error;
    stream.socket().shutdown(tcp::socket::shutdown_send, error);
    stream.expires_after(std::chrono::seconds(2));
    std::array<char, 16384> scratch{};
    std::uint64_t dropped = 0;
    while (dropped < 64 * default_body_limit) {
        auto [read_error, size] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
        if (read_error) break;
        dropped += size;
    }
    stream.socket().close(error);
}

void append_number(std::string& text, std::uint64_t number) {
    char digits[20];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    text.append(digits, end);
}

// The status line and header fields of an answer, as the server library would write them: the
// content type, the answer's own fields in order, the connection token and the length.
// Written into `head`, whose room a connection keeps from one answer to the next.
void write_head(std::string& head, const Response& answer, unsigned version, bool keep_alive) {
    head.clear();
    head.reserve(96 + answer.content_type.size() + answer.headers.size() * 48);
    head += "HTTP/";
    head += static_cast<char>('0' + version / 10 % 10);
    head += '.';
    head += static_cast<char>('0' + version % 10);
    head += ' ';
    append_number(head, answer.status);
    head += ' ';
    const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(answer.status));
    head.append(reason.data(), reason.size());
    head += "\r\n";
    const auto field = [&head](std::string_view name, std::string_view value) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    };
    if (!answer.content_type.empty()) field("Content-Type", answer.content_type);
    for (const auto& [name, value] : answer.headers) field(name, value);
    if (version >= 11 && !keep_alive) field("Connection", "close");
    if (version < 11 && keep_alive) field("Connection", "keep-alive");
    head += "Content-Length: ";
    append_number(head, answer.body.size());
    head += "\r\n\r\n";
}

// Written straight to the socket in one gathering write: an answer is small and whole, and
// needs neither a serializer nor a time-out of its own.
asio::awaitable<beast::error_code> write_response(beast::tcp_stream& stream, const Response& answer,
                                                  unsigned version, bool keep_alive, std::string& head) {
    write_head(head, answer, version, keep_alive);
    const std::array<asio::const_buffer, 2> wire{asio::buffer(head), asio::buffer(answer.body)};
    auto [error, written] = co_await asio::async_write(stream.socket(), wire, use_tuple);
    (void)written;
    co_return error;
}

asio::awaitable<beast::error_code> write_response(beast::tcp_stream& stream, const Response& answer,
                                                  unsigned version, bool keep_alive) {
    std::string head;
    co_return co_await write_response(stream, answer, version, keep_alive, head);
}

void log_access(const std::string& client, const Request& request, unsigned status) {
    // The path only: no query, header or body reaches the log (bodies carry typed text).
    static const auto access = batched_logger("http.access");
    if (!access->should_log(spdlog::level::info)) return;
    thread_local std::string line;
    line.clear();
    line += client;
    line += " - \"";
    line += request.method;
    line += ' ';
    line += request.path;
    line += "\" ";
    append_number(line, status);
    access->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
}

// The time limits of the connections' head reads, kept by one timer for the whole server: a
// timer armed and cancelled around every read would cost a busy keep-alive connection more
// than its request does. The timer runs only while some read has a limit, and is due at the
// earliest one; a limit that is renewed only moves later, so it never needs to be re-armed.
class HeadDeadlines {
  public:
    using clock = std::chrono::steady_clock;

    struct Entry {
        tcp::socket* socket = nullptr;
        clock::time_point deadline = clock::time_point::max();
        bool timed_out = false;
    };
    using Handle = std::list<Entry>::iterator;

    explicit HeadDeadlines(asio::io_context& io) : m_timer(io) {}

    Handle add(tcp::socket& socket) { return m_entries.insert(m_entries.end(), Entry{&socket}); }
    void remove(Handle entry) { m_entries.erase(entry); }

    /// Closes the entry's socket once `deadline` has passed, unless cleared before.
    void set(Handle entry, clock::time_point deadline) {
        entry->deadline = deadline;
        entry->timed_out = false;
        if (!m_armed || deadline < m_due) arm(deadline);
    }
    void clear(Handle entry) { entry->deadline = clock::time_point::max(); }

    void stop() {
        m_stopped = true;
        m_timer.cancel();
    }

  private:
    void arm(clock::time_point due) {
        if (m_stopped) return;
        m_armed = true;
        m_due = due;
        // A wait that an earlier one replaced ends cancelled and finds a newer generation.
        const std::uint64_t generation = ++m_generation;
        m_timer.expires_at(due);
        m_timer.async_wait([this, generation](const beast::error_code& error) {
            if (generation != m_generation) return;
            m_armed = false;
            if (error || m_stopped) return;
            sweep();
        });
    }

    void sweep() {
        const auto now = clock::now();
        auto next = clock::time_point::max();
        for (auto& entry : m_entries) {
            if (entry.deadline <= now) {
                entry.deadline = clock::time_point::max();
                entry.timed_out = true;
                beast::error_code ignored;
                entry.socket->close(ignored);
            } else {
                next = std::min(next, entry.deadline);
            }
        }
        if (next != clock::time_point::max()) arm(next);
    }

    asio::steady_timer m_timer;
    std::list<Entry> m_entries;
    clock::time_point m_due = clock::time_point::max();
    std::uint64_t m_generation = 0;
    bool m_armed = false;
    bool m_stopped = false;
};

// Reads the head of the next request into `parser` as `common::net::read_request_head` does,
// with the same limits and the same eviction of a connection waiting for its peer, but with its
// time limits kept by `deadlines` (the reads go to the socket itself, past the stream's timer).
asio::awaitable<beast::error_code> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             RequestParser& parser, const common::net::ServerLimits& limits,
                                             common::net::ConnectionSlots::Slot& slot, bool after_answer,
                                             HeadDeadlines& deadlines, HeadDeadlines::Handle deadline) {
    common::net::detail::PeerWait waiting(stream, slot);
    beast::error_code error;
    if (after_answer && buffer.size() == 0) {
        deadlines.set(deadline, HeadDeadlines::clock::now() + limits.idle_timeout);
        auto [read_error, size] = co_await stream.socket().async_read_some(buffer.prepare(4096), use_tuple);
        buffer.commit(size);
        error = read_error;
    }
    if (!error && buffer.size() > 0) {
        // Most often the whole head is here already: parsed at once, without another read.
        buffer.consume(parser.put(buffer.data(), error));
        if (error == bhttp::error::need_more) error = {};
    }
    if (!error && !parser.is_header_done()) {
        deadlines.set(deadline, HeadDeadlines::clock::now() + limits.head_timeout);
        auto [read_error, size] =
            co_await bhttp::async_read_header(stream.socket(), buffer, parser, use_tuple);
        (void)size;
        error = read_error;
    }
    deadlines.clear(deadline);
    if (deadline->timed_out) {
        deadline->timed_out = false;
        error = beast::error::timeout;
    }
    if (waiting.end()) {
        stream.close();
        co_return asio::error::operation_aborted;
    }
    co_return error;
}

template <class T>
asio::awaitable<common::result<T>> guarded(asio::awaitable<common::result<T>> operation) {
    try {
        co_return co_await std::move(operation);
    } catch (const std::exception& error) {
        co_return common::fail(error.what());
    }
}

}  // namespace

asio::awaitable<void> refuse_upgrade(Upgrade& upgrade, const Response& answer) {
    Request request = to_request(upgrade.request, upgrade.client);
    co_await write_response(upgrade.stream, answer, upgrade.request.version(), false);
    log_access(upgrade.client, request, answer.status);
    beast::error_code ignored;
    upgrade.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

struct Server::Impl {
    Impl(ServedApplication& application, ServerOptions server_options)
        : app(application),
          options(std::move(server_options)),
          signals(io),
          reload_timer(io),
          slots(options.limits.max_connections),
          head_deadlines(io) {}

    ServedApplication& app;
    ServerOptions options;
    asio::io_context io{1};
    std::optional<tcp::acceptor> acceptor;
    asio::signal_set signals;
    std::optional<asio::posix::stream_descriptor> watcher;
    asio::steady_timer reload_timer;
    std::unordered_set<beast::tcp_stream*> sessions;
    common::net::ConnectionSlots slots;
    HeadDeadlines head_deadlines;
    bool stopping = false;
    std::atomic<bool> reload{false};
    int exit_status = 1;

    void begin_stop() {
        if (stopping) return;
        stopping = true;
        beast::error_code ignored;
        if (acceptor) acceptor->close(ignored);
        for (auto* stream : sessions) stream->socket().close(ignored);
        app.close_websockets();
        signals.cancel(ignored);
        if (watcher) watcher->close(ignored);
        reload_timer.cancel();
        head_deadlines.stop();
    }

    common::result<tcp::endpoint> bind() {
        if (options.port < 0 || options.port > 65535)
            return common::fail(fmt::format("port {} is out of range", options.port));
        beast::error_code error;
        tcp::resolver resolver(io);
        const auto found = resolver.resolve(options.host, std::to_string(options.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, error);
        if (error) return common::fail(error.message());
        for (const auto& entry : found) {
            tcp::acceptor candidate(io);
            if (candidate.open(entry.endpoint().protocol(), error)) continue;
            candidate.set_option(asio::socket_base::reuse_address(true), error);
            if (candidate.bind(entry.endpoint(), error)) continue;
            if (candidate.listen(asio::socket_base::max_listen_connections, error)) continue;
            auto local = candidate.local_endpoint(error);
            if (error) continue;
            acceptor.emplace(std::move(candidate));
            return local;
        }
        return common::fail(error ? error.message() : std::string("no address to listen on"));
    }

    void watch_executable() {
        const std::filesystem::path file(options.executable);
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            logger("http.server")->error("Auto-reload unavailable: cannot watch {}", options.executable);
            return;
        }
        // The folder is watched, not the file: a rebuilt program replaces the file with a new one.
        if (::inotify_add_watch(fd, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            ::close(fd);
            logger("http.server")->error("Auto-reload unavailable: cannot watch {}", options.executable);
            return;
        }
        watcher.emplace(io, fd);
        asio::co_spawn(io, watch_loop(file.filename().string()), asio::detached);
    }

    asio::awaitable<void> watch_loop(std::string name) {
        alignas(inotify_event) std::array<char, 4096> buffer{};
        for (;;) {
            auto [error, size] = co_await watcher->async_read_some(asio::buffer(buffer), use_tuple);
            if (error) co_return;
            bool replaced = false;
            for (std::size_t offset = 0; offset + sizeof(inotify_event) <= size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                if (event->len > 0 && name == event->name) replaced = true;
                offset += sizeof(inotify_event) + event->len;
            }
            if (!replaced) continue;
            // Let the writer finish before the new program is started.
            reload_timer.expires_after(std::chrono::milliseconds(300));
            auto [timer_error] = co_await reload_timer.async_wait(use_tuple);
            if (timer_error) co_return;
            logger("http.server")->info("Program file replaced: restarting");
            reload = true;
            begin_stop();
            co_return;
        }
    }

    asio::awaitable<common::status> run_shutdown() {
        auto done = co_await guarded(app.shutdown());
        if (!done) logger("main")->error("Shut-down failed: {}", done.error());
        co_return done;
    }

    asio::awaitable<int> serve() {
        auto log = logger("http.server");
        if (options.auto_reload) {
            log->info("Auto-reload is on: restarting when {} is replaced", options.executable);
            watch_executable();
        }
        auto started = co_await guarded(app.startup());
        if (!started) {
            log->error("Application start-up failed: {}", started.error());
            co_return 1;
        }
        auto bound = bind();
        if (!bound) {
            log->error("Could not listen on {}:{}: {}", options.host, options.port, bound.error());
            co_await run_shutdown();
            co_return 1;
        }
        app.set_listen_address(options.host);
        log->info("Listening on http://{}", endpoint_text(*bound));
        if (options.on_listening) options.on_listening(bound->port());

        while (!stopping) {
            auto accepted =
                co_await common::net::accept_connection(*acceptor, io.get_executor(), options.limits);
            if (accepted.error) break;
            auto slot = common::net::admit(slots, accepted.socket);
            if (!slot) continue;
            asio::co_spawn(io, session(std::move(accepted.socket), std::move(*slot)), asio::detached);
        }
        log->info("Shutting down");
        auto done = co_await run_shutdown();
        co_return done ? 0 : 1;
    }

    // One connection. A failure thrown while it is served ends this connection only.
    asio::awaitable<void> session(tcp::socket socket, common::net::ConnectionSlots::Slot slot) {
        beast::error_code error;
        const auto peer = socket.remote_endpoint(error);
        const std::string client = error ? std::string("-") : endpoint_text(peer);
        try {
            co_await serve_connection(std::move(socket), slot, client);
        } catch (const std::exception& failure) {
            logger("http.server")->error("Connection from {} ended by a failure: {}", client, failure.what());
        }
    }

    asio::awaitable<void> serve_connection(tcp::socket socket, common::net::ConnectionSlots::Slot& slot,
                                           const std::string& client) {
        beast::error_code error;
        beast::tcp_stream stream(std::move(socket));
        sessions.insert(&stream);
        struct Unregister {
            std::unordered_set<beast::tcp_stream*>& set;
            beast::tcp_stream* stream;
            ~Unregister() { set.erase(stream); }
        } unregister{sessions, &stream};
        struct Unwatch {
            HeadDeadlines& deadlines;
            HeadDeadlines::Handle entry;
            ~Unwatch() { deadlines.remove(entry); }
        } unwatch{head_deadlines, head_deadlines.add(stream.socket())};

        beast::flat_buffer buffer;
        Request request;
        std::string head;
        for (bool answered = false;; answered = true) {
            RequestParser parser;
            // The limit depends on the path, known only once the header is read; the parser would
            // otherwise refuse a large declared length while reading the header.
            parser.body_limit(boost::none);
            const auto read_error = co_await read_head(stream, buffer, parser, options.limits, slot, answered,
                                                       head_deadlines, unwatch.entry);
            if (read_error) {
                if (read_error.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                    read_error != bhttp::error::end_of_stream &&
                    read_error != bhttp::error::partial_message) {
                    co_await write_response(stream, Response::detail(400, "Bad Request"), 11, false);
                }
                break;
            }
            auto& message = parser.get();
            fill_request(request, message, client);
            const bool body_pending = !parser.is_done();

            if (auto refusal = app.screen(request)) {
                // A small body is read and dropped so that the connection can go on; a large or
                // unbounded one is not read at all and the connection ends after the answer.
                bool body_read = !body_pending;
                if (body_pending && parser.content_length() &&
                    *parser.content_length() <= default_body_limit) {
                    parser.body_limit(default_body_limit);
                    const auto body_error =
                        co_await common::net::read_request_body(stream, buffer, parser, options.limits, slot);
                    // A body that stopped coming has already cost its connection.
                    if (ended_by_limits(body_error)) break;
                    body_read = !body_error;
                }
                // A refused upgrade ends the connection, as the upgrade route itself would.
                const bool keep_alive =
                    message.keep_alive() && body_read && !stopping && !is_websocket_upgrade(request);
                const unsigned status = refusal->status;
                auto write_error =
                    co_await write_response(stream, *refusal, message.version(), keep_alive, head);
                log_access(client, request, status);
                if (!write_error && keep_alive) continue;
                if (!body_read) co_await drain_and_close(stream);
                break;
            }

            if (app.serves_websocket(request.path) && is_websocket_upgrade(request)) {
                sessions.erase(&stream);
                auto released = parser.release();
                bhttp::request<bhttp::string_body> head(std::move(released.base()));
                head.body() = std::move(released.body());
                auto upgrade = std::unique_ptr<Upgrade>(
                    new Upgrade{std::move(head), std::move(stream), std::move(buffer), client});
                co_await app.serve_websocket(std::move(upgrade));
                co_return;
            }

            if (body_pending) {
                // Checked on the declared length before anything is read, and on the bytes read
                // for a body without one.
                const std::uint64_t limit =
                    app.takes_action_body(request.path) ? action_body_limit : default_body_limit;
                parser.body_limit(limit);
                const bool too_large = parser.content_length() && *parser.content_length() > limit;
                beast::error_code body_error;
                if (!too_large)
                    body_error =
                        co_await common::net::read_request_body(stream, buffer, parser, options.limits, slot);
                if (too_large || body_error == bhttp::error::body_limit) {
                    co_await write_response(stream, Response::detail(413, "Request body too large"),
                                            message.version(), false);
                    log_access(client, request, 413);
                    co_await drain_and_close(stream);
                    break;
                }
                if (out_of_memory(body_error)) {
                    logger("http.server")
                        ->error("Out of memory reading the body of {} {}", request.method, request.path);
                    co_await write_response(stream, Response::detail(500, "Internal Server Error"),
                                            message.version(), false);
                    log_access(client, request, 500);
                    co_await drain_and_close(stream);
                    break;
                }
                if (body_error) break;
            }
            request.body = std::move(message.body());

            Response answer;
            try {
                answer = co_await app.handle(request);
            } catch (const std::exception& failure) {
                logger("http.server")
                    ->error("Unhandled failure on {} {}: {}", request.method, request.path, failure.what());
                answer = Response::detail(500, "Internal Server Error");
            }
            const bool keep_alive = message.keep_alive() && !stopping;
            const unsigned status = answer.status;
            auto write_error = co_await write_response(stream, answer, message.version(), keep_alive, head);
            log_access(client, request, status);
            if (write_error || !keep_alive) break;
        }
        stream.socket().shutdown(tcp::socket::shutdown_send, error);
    }
};

Server::Server(ServedApplication& app, ServerOptions options)
    : m_impl(std::make_unique<Impl>(app, std::move(options))) {}

Server::~Server() = default;

int Server::run() {
    auto& impl = *m_impl;
    if (impl.options.handle_signals) {
        impl.signals.add(SIGINT);
        impl.signals.add(SIGTERM);
        impl.signals.async_wait([&impl](const beast::error_code& error, int) {
            if (!error) impl.begin_stop();
        });
    }
    asio::co_spawn(impl.io, impl.serve(), [&impl](std::exception_ptr failure, int status) {
        impl.exit_status = failure ? 1 : status;
        // Nothing may keep the loop alive once serving has ended.
        impl.stopping = true;
        beast::error_code ignored;
        impl.signals.cancel(ignored);
        if (impl.watcher) impl.watcher->close(ignored);
        impl.reload_timer.cancel();
        impl.head_deadlines.stop();
        if (impl.acceptor) impl.acceptor->close(ignored);
    });
    // A failure thrown past every connection's own guard ends the handler that threw it, not
    // the service: the loop goes on with everything else.
    for (;;) {
        try {
            impl.io.run();
            break;
        } catch (const std::exception& failure) {
            logger("http.server")->error("Event loop failure: {}", failure.what());
        }
    }
    return impl.exit_status;
}

void Server::stop() {
    asio::post(m_impl->io, [impl = m_impl.get()] { impl->begin_stop(); });
}

bool Server::reload_requested() const {
    return m_impl->reload;
}

}  // namespace pellkin::http
