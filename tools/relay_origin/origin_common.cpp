// The test origin's listeners, records and text helpers.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "origin_impl.hpp"

namespace relay_origin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using nlohmann::json;

namespace {

// Makes each awaited operation yield its error code in a tuple instead of throwing, so the accept
// loop can test it.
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

// Decodes one query value: "a%20b+c" becomes "a b c". A '%' with fewer than two characters after
// it, or one whose next two characters stoi rejects, stays as it is: "%zz" comes out as "%zz".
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
            // Skips the two digits; the loop's own increment skips the '%'.
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Returns the decoded value of the first pair with this name: with "n=5&send=2&n=7", "n" gives
// "5". A missing name, a name without '=' and an empty value all give an empty string. Names are
// compared without decoding.
std::string Target::param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return {};
}

// Cuts at the first '?': "/bytes?n=5" gives the path "/bytes" and the query "n=5". Without one,
// find returns npos and the whole text is the path. Neither half is decoded here.
Target split_target(std::string_view target) {
    auto question = target.find('?');
    Target out;
    out.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) out.query = std::string(target.substr(question + 1));
    return out;
}

// Uses an array of [name, value] pairs, not an object, so repeated fields and their order survive.
json header_lines(const boost::beast::http::fields& fields) {
    json lines = json::array();
    for (const auto& field : fields)
        lines.push_back({std::string(field.name_string()), std::string(field.value())});
    return lines;
}

std::string_view gzip_body() {
    // The length is passed explicitly because the data holds zero bytes, at which a plain C string
    // would end.
    return {reinterpret_cast<const char*>(k_gzip_body), sizeof k_gzip_body};
}

std::string_view framed_page() {
    return k_framed_page;
}

// Both are defaulted here, where asio::ssl::context is a complete type; the header only declares
// it, and the unique_ptr needs the full type to destroy it.
OriginServer::Impl::Impl() = default;
OriginServer::Impl::~Impl() = default;

// The returned index stays valid because records are only ever appended. close_code stays null
// until a close is noted.
std::size_t OriginServer::Impl::new_record(json headers) {
    std::lock_guard guard(lock);
    records.push_back({{"headers", std::move(headers)},
                       {"pings", json::array()},
                       {"pongs", json::array()},
                       {"close_code", nullptr},
                       {"messages", 0}});
    return records.size() - 1;
}

void OriginServer::Impl::update_record(std::size_t index, const std::function<void(json&)>& change) {
    std::lock_guard guard(lock);
    // The change runs with the mutex held, so it must not call another method that takes the lock.
    change(records[index]);
}

std::string OriginServer::Impl::ws_records_text() const {
    std::lock_guard guard(lock);
    return records.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::shared_ptr<asio::steady_timer> OriginServer::Impl::slow_waiter(const asio::any_io_executor& executor) {
    // Released by /slow/finish, and at the latest after a minute: every stall ends by itself.
    auto timer = std::make_shared<asio::steady_timer>(executor, std::chrono::seconds(60));
    // The timer is listed before the caller waits on it, so /slow/finish can find it from the
    // moment the wait starts.
    std::lock_guard guard(lock);
    slow_waiters.push_back(timer);
    return timer;
}

asio::awaitable<void> OriginServer::Impl::accept_loop(tcp::acceptor& acceptor, bool secure) {
    for (;;) {
        // Gives each connection a strand of its own, so its handlers never run at the same time
        // although several threads run io.
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), as_result);
        if (ec) break;
        // Copied before the socket is moved into the coroutine below.
        auto executor = socket.get_executor();
        asio::co_spawn(executor, secure ? serve_tls(std::move(socket)) : serve_plain(std::move(socket)),
                       asio::detached);
    }
}

OriginServer::OriginServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The threads must be stopped and joined before Impl goes, since they run its io_context and its
// coroutines use its members.
OriginServer::~OriginServer() {
    m_impl->io.stop();
    for (auto& thread : m_impl->threads) thread.join();
}

std::uint16_t OriginServer::http_port() const {
    return m_impl->http_acceptor.local_endpoint().port();
}

std::uint16_t OriginServer::https_port() const {
    // Asking a closed acceptor for its endpoint would throw, so "no HTTPS" is reported as 0.
    return m_impl->https_acceptor.is_open() ? m_impl->https_acceptor.local_endpoint().port() : 0;
}

unsigned OriginServer::request_count() const {
    return m_impl->requests.load();
}

unsigned OriginServer::stray_answers() const {
    return m_impl->strays.load();
}

// Counts connections that leave the loop in serve; those handed over to the WebSocket echo and
// those with a failed TLS handshake are not included.
unsigned OriginServer::closed_connections() const {
    return m_impl->closed.load();
}

json OriginServer::ws_records() const {
    // Parsing the dumped text gives the caller a snapshot that needs no lock.
    return json::parse(m_impl->ws_records_text());
}

std::unique_ptr<OriginServer> OriginServer::start(const OriginOptions& options) {
    auto impl = std::make_unique<Impl>();
    error_code ec;
    // Port 0 lets the system pick a free port, which http_port and https_port read back.
    tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
    auto open = [&](tcp::acceptor& acceptor) {
        acceptor.open(loopback.protocol(), ec);
        if (!ec) acceptor.bind(loopback, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        return !ec;
    };
    if (!open(impl->http_acceptor)) return nullptr;
    if (!options.cert_pem.empty() && !options.key_pem.empty()) {
        impl->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        impl->tls->use_certificate_chain(asio::buffer(options.cert_pem), ec);
        if (!ec) impl->tls->use_private_key(asio::buffer(options.key_pem), asio::ssl::context::pem, ec);
        // No thread has started yet at this point, so a failure only has to drop impl.
        if (ec || !open(impl->https_acceptor)) return nullptr;
        asio::co_spawn(impl->io, impl->accept_loop(impl->https_acceptor, true), asio::detached);
    }
    // The accept loops are queued before the threads start; io.run() would return at once if it
    // found no work.
    asio::co_spawn(impl->io, impl->accept_loop(impl->http_acceptor, false), asio::detached);
    for (unsigned i = 0; i < std::max(1u, options.threads); ++i) {
        // Captures the raw pointer because impl is moved into the server below; the object itself
        // stays where it is.
        impl->threads.emplace_back([raw = impl.get()] { raw->io.run(); });
    }
    return std::unique_ptr<OriginServer>(new OriginServer(std::move(impl)));
}

}  // namespace relay_origin
