/*
 * Runs HTTP transfers through libcurl's multi interface on an Asio executor: libcurl names the
 * sockets and the deadline it waits for, Asio does the waiting, and `into_curl` hands the results
 * back. A transfer goes from `CurlDriver::start` through `admit` and `begin`; its bytes arrive in
 * `on_header` and `on_write`, and `collect` passes its result to `done`. Redirects are followed
 * here rather than by libcurl: `follow` sends each hop on a handle of its own while one `State`
 * lasts for them all. No lock guards this state, so a driver and its transfers belong to the
 * driver's one executor. Handlers hold the driver weakly and do nothing once it is gone.
 */
#include "common/net/curl_driver.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <set>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/http_fields.hpp"
#include "common/text.hpp"

namespace common::net {

namespace asio = boost::asio;
using clock_type = std::chrono::steady_clock;

namespace {

using common::iequals_ascii;

// The most a body's announced length may reserve ahead of the bytes themselves.
constexpr std::size_t k_announced_reserve_bound = std::size_t{1} << 20;

// Header lines arrive with their line break; the white space around names and values is
// spaces and tabs.
std::string_view trim(std::string_view s) {
    return common::trim(s, " \t\r\n");
}

// Compares names only, without regard to ASCII case; `begin` passes it a list whose values are
// left empty.
bool has_header(const CurlHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& h) { return iequals_ascii(h.first, name); });
}

bool is_credential_header(std::string_view name) {
    return iequals_ascii(name, "authorization") || iequals_ascii(name, "cookie") ||
           iequals_ascii(name, "proxy-authorization");
}

// Names a browser drops when a redirect turns the request into a GET without a body.
bool is_body_header(std::string_view name) {
    return iequals_ascii(name, "content-length") || iequals_ascii(name, "content-type") ||
           iequals_ascii(name, "content-encoding") || iequals_ascii(name, "content-language") ||
           iequals_ascii(name, "content-location");
}

// Other 3xx answers, such as 300 and 304, are not in the list and so go to the caller as they are,
// even with a Location line.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Gives an empty text when there is no "://", which `scheme_allowed` then refuses.
std::string lowered_scheme(std::string_view url) {
    const auto end = url.find("://");
    if (end == std::string_view::npos) return {};
    return common::ascii_lower(url.substr(0, end));
}

bool scheme_allowed(const std::string& protocols, std::string_view url) {
    const std::string scheme = lowered_scheme(url);
    if (scheme.empty()) return false;
    std::string_view list = protocols;
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (trim(list.substr(0, comma)) == scheme) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Copies the part and frees libcurl's own string. A part that is absent and a call that fails both
// give an empty text.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

// Scheme, host and effective port: what decides whether credentials may go along.
std::string origin_of(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return {};
    std::string origin;
    // The flag lets a URL parse even when its scheme is one libcurl does not support; whether such
    // a scheme may be used is decided in `admit`.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        const std::string host = common::ascii_lower(url_part(parsed, CURLUPART_HOST, 0));
        // The default port is written out, so an https URL without a port and the same one with
        // port 443 give equal origins, both ending in ":443".
        origin =
            lowered_scheme(url) + "://" + host + ":" + url_part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    }
    curl_url_cleanup(parsed);
    return origin;
}

// The local services (the engine, the companion) must never be reached through a proxy.
bool is_loopback_url(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return false;
    std::string host;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK)
        host = url_part(parsed, CURLUPART_HOST, 0);
    curl_url_cleanup(parsed);
    host = common::ascii_lower(host);
    // The test is on the text of the host, with no name lookup. libcurl gives an IPv6 host with
    // its brackets, hence "[::1]".
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// libcurl calls this with the TLS context of a connection it is setting up. The certificates are
// added to those the context already has. `user` points at the policy text inside the transfer's
// `State`, which must therefore stay in place while the hop runs.
CURLcode add_trust_anchor(CURL*, void* ssl_ctx, void* user) {
    const auto* pem = static_cast<const std::string*>(user);
    BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
    if (bio == nullptr) return CURLE_SSL_CERTPROBLEM;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // One text may hold several certificates; the loop ends at the first read that yields none.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        // The store holds a reference of its own, so the one from reading is given back here.
        X509_free(cert);
    }
    BIO_free(bio);
    return CURLE_OK;
}

// Every driver calls this; the flag makes the process-wide set-up run once, even when drivers are
// created on several threads.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string url_origin(const std::string& url) {
    return origin_of(url);
}

bool is_credential_line(std::string_view name) {
    return is_credential_header(name);
}

bool is_body_line(std::string_view name) {
    return is_body_header(name);
}

// Setting a second URL on a handle that already holds one resolves it against the first, so the
// order of the two calls matters: the path "/a/b" with the location "c" gives "/a/c", while an
// absolute location replaces the base.
tl::expected<std::string, std::string> resolve_location(const std::string& base,
                                                        const std::string& location) {
    CURLU* next = curl_url();
    if (next == nullptr) return tl::unexpected(std::string("out of memory"));
    std::string resolved;
    CURLUcode code = curl_url_set(next, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code == CURLUE_OK)
        code = curl_url_set(next, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code == CURLUE_OK) resolved = url_part(next, CURLUPART_URL, 0);
    curl_url_cleanup(next);
    if (code != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(code)));
    if (resolved.empty()) return tl::unexpected(std::string("empty URL"));
    return resolved;
}

// All that one transfer needs across its hops. libcurl holds only raw pointers into it (callback
// data, error buffer, request body, header list), so `Impl::running` keeps it alive for as long as
// its handle is in use.
struct CurlTransfer::State {
    std::weak_ptr<CurlDriver> driver;
    // Lets the static callbacks, which get a raw pointer, make a shared one for a posted handler.
    std::weak_ptr<State> self;
    CurlRequest request;  // the hop being sent
    CurlPolicy policy;
    Events events;
    CURL* easy = nullptr;
    // libcurl reads this list without copying it, so it is freed only once the handle has been
    // removed.
    curl_slist* header_list = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    // The origin of the caller's own URL, not of the previous hop: each redirect target is
    // compared with this one.
    std::string first_origin;
    // Once set it stays set, so a chain that leaves the first origin and comes back to it still
    // goes without credentials.
    bool strip_credentials = false;
    bool drop_body = false;

    // The answer being received.
    CurlHead head;
    // The latest Location line of the head being read; when it is empty, a redirect status is not
    // followed.
    std::string location;
    bool following = false;  // this answer is a redirect to follow: its body is not the caller's
    // True only for a head meant for the caller: interim answers and followed redirects leave it
    // false.
    bool head_received = false;
    std::string body;
    std::size_t taken = 0;  // of `body`, already handed out
    bool paused = false;
    // A resumption is already on its way, so several calls to `take` or `consume` in one turn post
    // only one.
    bool resume_posted = false;
    std::optional<std::string> abort_reason;
    bool cancelled = false;
    bool ended = false;
    bool in_start = false;

    // `started` covers all hops together, and `head_at` means something only once `head_received`
    // is true.
    clock_type::time_point started{}, head_at{}, last_activity{};
    std::unique_ptr<asio::steady_timer> limit_timer;

    std::size_t buffered() const { return body.size() - taken; }
};

struct CurlDriver::Impl {
    // Shared, because the handlers of its waits may run after the map has dropped it.
    struct Socket {
        explicit Socket(const asio::any_io_executor& executor) : descriptor(executor) {}
        asio::posix::stream_descriptor descriptor;
        // libcurl's latest wish as its CURL_POLL bits; 0 while a kept connection has nothing to
        // wait for.
        int wanted = 0;
        bool read_armed = false;
        bool write_armed = false;
        bool check_queued = false;
        // Raised whenever the waits are cancelled for a socket that stays registered, which tells
        // handlers of old waits from those of new ones.
        unsigned generation = 0;
        bool closed = false;
    };

    CurlDriver& owner;
    CURLM* multi = nullptr;
    asio::steady_timer timer;
    std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
    std::set<curl_socket_t> connection_sockets;  // opened by `on_open`
    std::map<CURL*, std::shared_ptr<CurlTransfer::State>> running;
    std::vector<CURL*> spare_handles;  // reset and reused: fewer allocations per request
    int curl_depth = 0;                // > 0 while libcurl runs and may call back
    bool in_curl = false;              // inside `into_curl`
    bool timeout_due = false;
    bool starting = false;                            // inside `CurlDriver::start`
    std::optional<clock_type::time_point> timer_due;  // libcurl's deadline
    // The wait that is armed may be for an earlier moment than `timer_due`; its handler then arms
    // the timer again.
    bool timer_armed = false;
    bool settle_posted = false;
    std::vector<std::pair<std::shared_ptr<Socket>, curl_socket_t>> to_check;

    Impl(CurlDriver& driver, const asio::any_io_executor& executor) : owner(driver), timer(executor) {
        global_init_once();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        // A fixed pool: by default it shrinks with the transfers running, and a busy caller then
        // opens a new connection for almost every request.
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
    }

    // The transfers go first, marked as cancelled so that none reports an end.
    // `curl_multi_cleanup` may still call `on_socket` and `on_close`, so the maps must be intact
    // until it returns.
    ~Impl() {
        cancel_all();
        curl_multi_cleanup(multi);  // closes the pooled connections; their sockets are removed first
        for (auto& [fd, socket] : sockets) release(*socket);
        for (CURL* easy : spare_handles) curl_easy_cleanup(easy);
    }

    std::weak_ptr<CurlDriver> weak() { return owner.weak_from_this(); }

    // ----- sockets and the timer -------------------------------------------------------------

    static void release(Socket& socket) {
        // Set before the waits are cancelled: a wait that had already succeeded has its handler
        // queued without an error, and only this flag stops it.
        socket.closed = true;
        boost::system::error_code ignored;
        socket.descriptor.cancel(ignored);
        (void)socket.descriptor.release();  // the descriptor is libcurl's to close
    }

    // Connection sockets are opened and closed here, so that one stays registered with the
    // reactor while it waits in the pool between requests: no registration round per request.
    static curl_socket_t on_open(void* user, curlsocktype, curl_sockaddr* address) {
        auto& self = *static_cast<Impl*>(user);
        // Close-on-exec keeps a program started by this process from inheriting the connection.
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        // `on_socket` looks here to tell the sockets it must keep registered, whose end `on_close`
        // will report, from others libcurl asks it to watch.
        self.connection_sockets.insert(fd);
        return fd;
    }

    static int on_close(void* user, curl_socket_t fd) {
        auto& self = *static_cast<Impl*>(user);
        // The descriptor gives up the number before it is closed, since the system may hand the
        // same number out again at once.
        if (auto it = self.sockets.find(fd); it != self.sockets.end()) {
            release(*it->second);
            self.sockets.erase(it);
        }
        self.connection_sockets.erase(fd);
        return ::close(fd);
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
        auto& self = *static_cast<Impl*>(user);
        if (what == CURL_POLL_REMOVE) {
            auto it = self.sockets.find(fd);
            if (it == self.sockets.end()) return 0;
            if (self.connection_sockets.count(fd) != 0) {
                // Kept registered until `on_close`; only its waits end.
                Socket& kept = *it->second;
                kept.wanted = 0;
                boost::system::error_code ignored;
                kept.descriptor.cancel(ignored);
                ++kept.generation;  // the cancelled waits' handlers find they are stale
                kept.read_armed = kept.write_armed = false;
                return 0;
            }
            // No `on_close` comes for a socket that `on_open` did not make, so it must leave the
            // reactor now.
            release(*it->second);
            self.sockets.erase(it);
            return 0;
        }
        auto& socket = self.sockets[fd];
        // Only the first report of a socket registers it; a pooled connection that is used again
        // finds its entry and goes straight to `watch`.
        if (!socket) {
            socket = std::make_shared<Socket>(self.owner.m_executor);
            boost::system::error_code ec;
            socket->descriptor.assign(fd, ec);
            if (ec) {
                self.sockets.erase(fd);
                // Tells libcurl that the socket cannot be watched; its entry is gone already, so a
                // later report would start anew.
                return -1;
            }
        }
        socket->wanted = what;
        self.watch(socket, fd);
        return 0;
    }

    // Waits for what libcurl wants of the socket. The waits see edges only, so the socket is
    // also looked at once libcurl has returned: readiness that is already there raises no edge.
    void watch(const std::shared_ptr<Socket>& socket, curl_socket_t fd) {
        if (socket->closed) return;
        // Arms one direction unless a wait for it is already pending. The handler refers to the
        // flag inside the `Socket`, which its own copy of the shared pointer keeps alive.
        const auto arm = [this, &socket, fd](bool& armed, asio::posix::descriptor_base::wait_type type,
                                             int bit) {
            if (armed) return;
            armed = true;
            socket->descriptor.async_wait(type,
                                          [w = weak(), socket, fd, &armed, bit,
                                           generation = socket->generation](boost::system::error_code ec) {
                                              // This comes before the flag is cleared: after a
                                              // cancellation the flag may already stand for a
                                              // newer wait, and clearing it would let a second
                                              // wait be armed beside that one.
                                              if (generation != socket->generation) return;
                                              armed = false;
                                              if (ec || socket->closed || socket->wanted == 0) return;
                                              if (auto driver = w.lock())
                                                  driver->m_impl->ready(socket, fd, bit);
                                          });
        };
        if (socket->wanted & CURL_POLL_IN)
            arm(socket->read_armed, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
        if (socket->wanted & CURL_POLL_OUT)
            arm(socket->write_armed, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
        // Queued once, however often libcurl changes its wishes before the next look.
        if (!socket->check_queued) {
            socket->check_queued = true;
            to_check.emplace_back(socket, fd);
        }
        // Inside `into_curl` the loop there empties the queue; anywhere else a posted turn makes
        // sure that it is looked at.
        if (!in_curl) post_settle();
    }

    void ready(const std::shared_ptr<Socket>& socket, curl_socket_t fd, int bits) {
        watch(socket, fd);  // armed again before libcurl reads, so no later edge is missed
        into_curl([&] {
            // The count goes unused: `collect` learns from libcurl's messages which transfers have
            // ended.
            int running_count = 0;
            curl_multi_socket_action(multi, fd, bits, &running_count);
        });
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto& self = *static_cast<Impl*>(user);
        if (timeout_ms < 0) {
            self.timer_due.reset();  // an armed wait ends with nothing to do
            return 0;
        }
        // libcurl must not be called again from inside its own timer callback, so a time-out due
        // now is only noted here.
        if (timeout_ms == 0) {
            // Due now: run once libcurl has returned, without a round through the timer queue.
            self.timer_due.reset();
            self.timeout_due = true;
            if (!self.in_curl) self.post_settle();
            return 0;
        }
        // With a wait armed for 100 ms from now, a move to 300 ms leaves it alone: it wakes at 100
        // and waits on until 300. A move to 50 ms arms the timer anew, as the old wait would wake
        // too late.
        const auto due = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        self.timer_due = due;
        // libcurl moves its deadline often; an earlier wait already armed wakes up and waits on.
        if (!self.timer_armed || self.timer.expiry() > due) self.arm_timer(due);
        return 0;
    }

    void arm_timer(clock_type::time_point due) {
        timer_armed = true;
        // Setting the expiry cancels a wait still pending. Its handler returns on the error before
        // it touches `timer_armed`, which by then speaks for the new wait.
        timer.expires_at(due);
        timer.async_wait([w = weak()](boost::system::error_code ec) {
            if (ec) return;
            auto driver = w.lock();
            if (!driver) return;
            Impl& self = *driver->m_impl;
            self.timer_armed = false;
            // libcurl withdrew its deadline after this wait was armed.
            if (!self.timer_due) return;
            if (*self.timer_due > clock_type::now()) return self.arm_timer(*self.timer_due);
            self.timer_due.reset();
            self.timeout_due = true;
            // The empty call is enough: the loop in `into_curl` sees `timeout_due` and reports the
            // time-out.
            self.into_curl([] {});
        });
    }

    void post_settle() {
        if (settle_posted) return;
        settle_posted = true;
        asio::post(owner.m_executor, [w = weak()] {
            if (auto driver = w.lock()) {
                // Cleared before the work, so that the work itself can post another turn for what
                // it leaves over.
                driver->m_impl->settle_posted = false;
                driver->m_impl->into_curl([] {});
            }
        });
    }

    // Every call into libcurl goes through here. Afterwards, what libcurl asked for meanwhile is
    // done at once: a time-out due now, sockets that are already ready. Then finished transfers
    // are collected (their events may start new ones).
    template <class Call>
    void into_curl(Call&& call) {
        // A nested call only runs its own step; the outermost one does the follow-up for both, so
        // sockets are not checked and ends are not reported in the middle of a libcurl call.
        if (in_curl) {
            ++curl_depth;
            call();
            --curl_depth;
            return;
        }
        in_curl = true;
        ++curl_depth;
        call();
        if (starting) {
            // No events inside `start`: the caller does not hold its transfer yet.
            --curl_depth;
            in_curl = false;
            post_settle();
            return;
        }
        int running_count = 0;
        // Each round may bring new time-outs and sockets to check. The bound keeps a steady supply
        // from holding the executor; what is left after 16 rounds goes to a posted turn below.
        for (int round = 0; round < 16 && (timeout_due || !to_check.empty()); ++round) {
            if (timeout_due) {
                timeout_due = false;
                curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running_count);
            }
            // Taken out first, because the libcurl calls below can reach `watch`, which adds to
            // `to_check` while this loop runs.
            auto checks = std::move(to_check);
            to_check.clear();
            for (auto& [socket, fd] : checks) {
                // Cleared before libcurl is called, so that the same socket can be queued again
                // during that call.
                socket->check_queued = false;
                // A call for an earlier socket of this pass may have closed this one.
                if (socket->closed) continue;
                pollfd probe{fd,
                             static_cast<short>(((socket->wanted & CURL_POLL_IN) ? POLLIN : 0) |
                                                ((socket->wanted & CURL_POLL_OUT) ? POLLOUT : 0)),
                             0};
                // A zero time-out only asks and does not wait. A socket that is not ready yet is
                // left to its armed waits.
                if (probe.events == 0 || ::poll(&probe, 1, 0) <= 0 || probe.revents == 0) continue;
                int bits = 0;
                // A hang-up counts as readable, so that libcurl reads up to the end and finds the
                // close itself.
                if (probe.revents & (POLLIN | POLLHUP)) bits |= CURL_CSELECT_IN;
                if (probe.revents & POLLOUT) bits |= CURL_CSELECT_OUT;
                if (probe.revents & (POLLERR | POLLNVAL)) bits |= CURL_CSELECT_ERR;
                curl_multi_socket_action(multi, fd, bits, &running_count);
            }
        }
        // Both marks are cleared before `collect`, so that an `on_end` handler runs outside
        // libcurl and may start or cancel transfers directly.
        --curl_depth;
        in_curl = false;
        if (timeout_due || !to_check.empty()) post_settle();
        collect();
    }

    // ----- transfers -------------------------------------------------------------------------

    void collect() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            auto it = running.find(message->easy_handle);
            if (it == running.end()) continue;
            // A reference of its own: `detach` erases the map's entry while the state is still
            // needed.
            auto state = it->second;
            // Copied out now, because the message does not survive the removal of its handle,
            // which `done` brings about.
            const CURLcode code = message->data.result;
            if (state->in_start) {
                // Ended within `start`: the caller gets its events once it holds the transfer.
                asio::post(owner.m_executor, [w = weak(), state, code] {
                    if (auto driver = w.lock()) driver->m_impl->done(state, code);
                });
                continue;
            }
            done(state, code);
        }
    }

    // A reset handle has lost all its options, so `begin` sets everything again for each hop. The
    // result is null when libcurl cannot make a handle.
    CURL* acquire() {
        if (spare_handles.empty()) return curl_easy_init();
        CURL* easy = spare_handles.back();
        spare_handles.pop_back();
        curl_easy_reset(easy);
        return easy;
    }

    // Gives back the handle and header list of the current hop, also after a `begin` that failed
    // half-way. A second call finds both null and does nothing, so `finish` can call it after
    // `follow` has.
    void detach(CurlTransfer::State& state) {
        if (state.easy != nullptr) {
            // Erased before the call into libcurl, so that `collect`, which may run within it,
            // passes over any result for this handle.
            running.erase(state.easy);
            into_curl([&] { curl_multi_remove_handle(multi, state.easy); });
            if (spare_handles.size() < 64) {
                spare_handles.push_back(state.easy);
            } else {
                curl_easy_cleanup(state.easy);
            }
            state.easy = nullptr;
        }
        if (state.header_list != nullptr) {
            curl_slist_free_all(state.header_list);
            state.header_list = nullptr;
        }
    }

    // Every transfer ends here, with no `error` for success. It may be called more than once, for
    // instance by a posted abort that comes after the normal end; `ended` lets only the first call
    // report, and a cancelled transfer reports nothing.
    void finish(const std::shared_ptr<CurlTransfer::State>& state, std::optional<std::string> error) {
        detach(*state);
        if (state->limit_timer) state->limit_timer->cancel();
        if (state->ended) return;
        state->ended = true;
        // The events may hold the transfer's own handle: dropping them ends that cycle.
        auto on_end = std::move(state->events.on_end);
        state->events = {};
        if (on_end && !state->cancelled) on_end(CurlEnd{std::move(error), state->head_received});
    }

    // Ends a transfer from outside libcurl, or marks it to end when libcurl is running.
    void abort(const std::shared_ptr<CurlTransfer::State>& state, std::string reason) {
        if (state->ended) return;
        // Kept in the state so that the posted `finish` and `done`, whichever comes first after a
        // failure, give the same reason.
        state->abort_reason = std::move(reason);
        if (curl_depth > 0) {
            asio::post(owner.m_executor, [w = weak(), state] {
                if (auto driver = w.lock()) driver->m_impl->finish(state, state->abort_reason);
            });
            return;
        }
        finish(state, state->abort_reason);
    }

    void done(const std::shared_ptr<CurlTransfer::State>& state, CURLcode code) {
        // The most specific text wins. When a receiver refuses data, libcurl itself only sees a
        // failed write, so the reason noted by the callback comes before libcurl's detailed
        // message, and that before its general one.
        if (code != CURLE_OK) {
            std::string text = state->abort_reason              ? *state->abort_reason
                               : state->error_buffer[0] != '\0' ? std::string(state->error_buffer)
                                                                : std::string(curl_easy_strerror(code));
            finish(state, std::move(text));
            return;
        }
        if (state->following) {
            follow(state);
            return;
        }
        if (!state->head_received) {
            finish(state, std::string("the server sent no answer"));
            return;
        }
        finish(state, std::nullopt);
    }

    // Answers why a hop may not be sent, or nothing when it may. It is asked for the first URL and
    // for each redirect target, before a handle is taken.
    std::optional<std::string> admit(CurlTransfer::State& state, const std::string& url, bool redirect) {
        // Without a text of the caller's own, libcurl refuses the scheme in its words.
        const bool own_text = !redirect || !state.policy.redirect_scheme_refusal.empty();
        if (own_text && !scheme_allowed(state.policy.protocols, url))
            return redirect ? state.policy.redirect_scheme_refusal : state.policy.scheme_refusal;
        if (state.policy.hop_check) return state.policy.hop_check(url);
        return std::nullopt;
    }

    void follow(const std::shared_ptr<CurlTransfer::State>& state) {
        // Done first, so that the handle can serve the next hop too. What is needed from the
        // answer (status, location) lies in the state and survives.
        detach(*state);
        CurlTransfer::State& s = *state;
        const long status = s.head.status;
        // Counted before comparing: with a maximum of 5, the fifth redirect is followed and the
        // sixth ends the transfer.
        if (++s.head.redirects > s.policy.max_redirects) return finish(state, s.policy.too_many_redirects);
        // Relative to the hop that has just answered, whose URL `request` holds, and not to the
        // caller's first URL.
        auto target = resolve_location(s.request.url, s.location);
        if (!target) return finish(state, std::string("the redirect location is not a valid URL"));
        if (auto refusal = admit(s, *target, true)) return finish(state, std::move(refusal));
        if (s.policy.keep_credentials_on_origin && origin_of(*target) != s.first_origin)
            s.strip_credentials = true;
        // A POST answered by 301 or 302 goes on as a GET, while a PUT keeps its method and body.
        // 303 turns every method but HEAD into a GET, and 307 and 308 repeat the request
        // unchanged.
        if (((status == 301 || status == 302) && s.request.method == "POST") ||
            (status == 303 && s.request.method != "HEAD")) {
            s.request.method = "GET";
            s.request.body.clear();
            s.drop_body = true;
        }
        s.request.url = std::move(*target);
        if (!begin(state)) finish(state, std::string("could not start the request"));
    }

    // Sets up a handle for the hop in `request` and hands it to libcurl. On false the handle and
    // header list may remain in the state, for the caller to release through `detach` or `finish`.
    // The URL is copied by libcurl, but the body, header list and error buffer are used where they
    // lie.
    bool begin(const std::shared_ptr<CurlTransfer::State>& state) {
        CurlTransfer::State& s = *state;
        CURL* e = acquire();
        if (e == nullptr) return false;
        s.easy = e;
        // A fresh head for this hop that carries over only the count of redirects.
        s.head = CurlHead{{}, {}, {}, s.request.url, s.head.redirects, {}};
        s.location.clear();
        s.following = false;
        s.error_buffer[0] = '\0';
        const CurlPolicy& p = s.policy;

        curl_easy_setopt(e, CURLOPT_PRIVATE, state.get());
        curl_easy_setopt(e, CURLOPT_URL, s.request.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, p.protocols.c_str());
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // hop by hop below, each one checked
        // Keeps libcurl from using signals, which would reach the whole multi-threaded process.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.error_buffer);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, state.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, state.get());
        // Pooled connections outlive the transfer that opened them and still call `on_close` at
        // their end, so the data pointer is the driver's `Impl` and not the transfer.
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
        if (p.accept_encoding) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        if (p.raw_body) curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        // Decided anew for each hop, with loopback ahead of the policy's proxy. When neither
        // branch applies, libcurl goes by its proxy environment variables.
        if (p.loopback_without_proxy && is_loopback_url(s.request.url))
            curl_easy_setopt(e, CURLOPT_PROXY, "");
        else if (p.proxy)
            curl_easy_setopt(e, CURLOPT_PROXY, p.proxy->c_str());
        if (!p.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, p.ca_file.c_str());
        // The pointer is to the state's own copy of the policy, since the caller's may be gone by
        // the time the connection is made.
        if (!p.extra_ca_pem.empty()) {
            curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_trust_anchor);
            curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &s.policy.extra_ca_pem);
        }
        if (p.max_connection_age_s > 0) curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, p.max_connection_age_s);
        if (s.request.fresh_connection) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        // libcurl's own limits sit on the handle and so begin again with each hop, unlike the head
        // limit in `watch_limits`, which counts from the start of the transfer.
        if (p.timeout.count() > 0)
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(p.timeout.count()));
        if (p.connect_timeout.count() > 0)
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(p.connect_timeout.count()));

        const std::string& method = s.request.method;
        const std::string& body = s.request.body;
        bool with_body = false;
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (method == "GET" && body.empty()) {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (body.empty() && method != "POST" && method != "PUT" && method != "PATCH") {
            // A method such as DELETE without a body goes out as a GET with only the method word
            // replaced, so that no body is announced. POST, PUT and PATCH take the branch below
            // even when empty, and announce a length of 0.
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            with_body = true;
            // The size is given explicitly because the body may hold zero bytes, at which libcurl
            // would otherwise stop.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        curl_slist* list = nullptr;
        bool listed = true;
        // On failure the list built so far stays in `list`, so that it can still be freed.
        const auto append = [&list, &listed](const std::string& line) {
            curl_slist* next = curl_slist_append(list, line.c_str());
            if (next == nullptr)
                listed = false;
            else
                list = next;
        };
        // The names that really go out, without those skipped below; the checks for
        // `exact_headers` look here.
        CurlHeaders sent;
        for (const auto& [name, value] : s.request.headers) {
            if (s.strip_credentials && is_credential_header(name)) continue;
            if (s.drop_body && is_body_header(name)) continue;
            // "Name:" would tell libcurl to remove the header; "Name;" sends it empty.
            append(value.empty() ? name + ";" : name + ": " + value);
            sent.emplace_back(name, std::string());
        }
        // libcurl adds these lines by itself; a name with nothing after the colon makes it leave
        // them out. Lines the caller gave are kept.
        if (p.exact_headers) {
            if (!has_header(sent, "expect")) append("Expect:");
            if (!has_header(sent, "accept")) append("Accept:");
            if (with_body && !has_header(sent, "content-type")) append("Content-Type:");
        }
        // Stored before the check, so that a partly built list is freed by `detach`.
        s.header_list = list;
        if (!listed) return false;
        if (list != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

        // Entered before the handle is added: outside `start`, the call below may run the hop to
        // its end, and `collect` must find the state by its handle.
        running[e] = state;
        CURLMcode added = CURLM_OK;
        into_curl([&] { added = curl_multi_add_handle(multi, e); });
        if (added != CURLM_OK) {
            running.erase(e);
            return false;
        }
        return true;
    }

    // ----- libcurl callbacks -----------------------------------------------------------------

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& s = *static_cast<CurlTransfer::State*>(user);
        const std::size_t length = size * count;
        // Any answer other than the full length makes libcurl give the transfer up, which is how a
        // cancelled one stops.
        if (s.cancelled || s.ended) return 0;
        s.last_activity = clock_type::now();
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // Every status line starts a new head: interim answers and earlier hops leave nothing.
            s.head.headers.clear();
            s.head.raw.clear();
            s.location.clear();
            s.head.status = 0;
            std::string_view rest = trim(line);
            // "HTTP/1.1 404 Not Found" leaves "404 Not Found", so the status is 404 and the reason
            // "Not Found". "HTTP/2 200" has no second space and gets an empty reason. The status
            // stays 0 when no number follows.
            const auto space = rest.find(' ');
            rest = space == std::string_view::npos ? std::string_view() : trim(rest.substr(space + 1));
            const auto code_end = rest.find(' ');
            std::from_chars(rest.data(), rest.data() + std::min(rest.size(), code_end), s.head.status);
            s.head.reason =
                code_end == std::string_view::npos ? std::string() : std::string(trim(rest.substr(code_end)));
            if (s.policy.raw_head) s.head.raw.assign(line);
            return length;
        }
        if (s.policy.raw_head) s.head.raw.append(line);
        // The empty line ends a head. An interim one is passed over, a redirect to follow is kept
        // from the caller, and anything else, including a redirect without a location, is the
        // answer.
        if (trim(line).empty()) {
            if (s.head.status < 200) return length;
            if (s.policy.follow_redirects && is_redirect(s.head.status) && !s.location.empty()) {
                s.following = true;
                return length;
            }
            s.head_received = true;
            s.head_at = clock_type::now();
            // A head that arrives while `start` is still running finds no timer yet; `start` calls
            // `watch_limits` itself afterwards and then sees `head_received`.
            if (s.policy.body_timeout.count() > 0 && s.limit_timer) {
                // The body's own limit starts now.
                asio::post(s.limit_timer->get_executor(), [w = s.driver, state = s.self.lock()] {
                    if (auto driver = w.lock(); driver && state) driver->m_impl->watch_limits(state);
                });
            }
            if (s.events.on_head && !s.events.on_head(s.head)) {
                s.abort_reason = "transfer aborted by the receiver";
                return 0;
            }
            return length;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !s.head.headers.empty()) {
            // A folded continuation belongs to the previous line.
            auto rest = trim(line);
            if (!rest.empty()) {
                s.head.headers.back().second += ' ';
                s.head.headers.back().second += rest;
            }
            return length;
        }
        const auto colon = line.find(':');
        // A line without a colon is not listed among the headers, though the raw head keeps it
        // when the policy asks for one.
        if (colon == std::string_view::npos) return length;
        std::string name(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        if (iequals_ascii(name, "location")) s.location = value;
        s.head.headers.emplace_back(std::move(name), std::move(value));
        return length;
    }

    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
        auto& s = *static_cast<CurlTransfer::State*>(user);
        const std::size_t length = size * count;
        if (s.cancelled || s.ended) return CURL_WRITEFUNC_ERROR;
        s.last_activity = clock_type::now();
        if (s.following) return length;  // a redirect's own body
        // Checked before the piece is added, so the buffer can pass the limit by one piece: with a
        // limit of 100 and 90 held, a piece of 50 makes 140, and the next one pauses. libcurl
        // keeps the refused piece and delivers it again after the resumption.
        if (s.policy.buffer_limit > 0 && s.buffered() >= s.policy.buffer_limit) {
            s.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Everything received so far has been handed out, so the buffer starts again at its front.
        if (s.taken == s.body.size()) {
            s.body.clear();
            s.taken = 0;
            curl_off_t expected = -1;
            // A body taken whole at the end starts at its announced size, up to a small bound:
            // the announcement is the server's word, and a hostile one names any size at all.
            if (!s.events.on_body && s.policy.buffer_limit == 0 &&
                curl_easy_getinfo(s.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK &&
                expected > 0)
                s.body.reserve(std::min(static_cast<std::size_t>(expected), k_announced_reserve_bound));
        }
        s.body.append(data, length);
        if (s.events.on_body && !s.events.on_body()) {
            s.abort_reason = "transfer aborted by the receiver";
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    }

    // ----- time limits -----------------------------------------------------------------------

    void watch_limits(const std::shared_ptr<CurlTransfer::State>& state) {
        // Checks the limits of the current phase and arms one timer for the earliest. Arriving
        // data only updates `last_activity`: with an idle limit of 30 s and data at 20 s, the wait
        // wakes at 30 s, finds 10 s of silence and waits on until 50 s.
        CurlTransfer::State& s = *state;
        const CurlPolicy& p = s.policy;
        if (s.ended) return;
        const auto now = clock_type::now();
        std::optional<clock_type::time_point> next;
        // Answers true when the limit has passed and the transfer is being ended, upon which the
        // caller must return. A limit of zero or less is off.
        const auto consider = [&](std::chrono::milliseconds limit, clock_type::time_point since,
                                  const std::string& text) -> bool {
            if (limit.count() <= 0) return false;
            if (now - since >= limit) {
                abort(state, text);
                return true;
            }
            if (!next || since + limit < *next) next = since + limit;
            return false;
        };
        if (!s.head_received &&
            consider(p.head_timeout, s.started,
                     "no answer within " + std::to_string(p.head_timeout.count()) + " ms"))
            return;
        if (s.head_received &&
            consider(p.body_timeout, s.head_at,
                     "answer body incomplete after " + std::to_string(p.body_timeout.count()) + " ms"))
            return;
        // A transfer paused for a slow reader is not idle on the server's side.
        if (!s.paused && consider(p.idle_timeout, s.last_activity,
                                  "no data received for " + std::to_string(p.idle_timeout.count()) + " ms"))
            return;
        // No limit runs in this phase. If only a body limit is set, nothing is armed before the
        // head, and `on_header` posts the next call.
        if (!next) {
            if (p.idle_timeout.count() > 0)
                next = now + p.idle_timeout;  // paused: look again later
            else
                return;
        }
        // A new expiry cancels the wait before it, so calls from `start`, `on_header` and the
        // timer itself do not add up to several pending waits.
        s.limit_timer->expires_at(*next);
        s.limit_timer->async_wait([w = weak(), state](boost::system::error_code ec) {
            if (ec) return;
            if (auto driver = w.lock()) driver->m_impl->watch_limits(state);
        });
    }

    void cancel_all() {
        // Gathered first, because `finish` erases from `running`. All are marked before the first
        // one ends, so that ending one cannot bring an event for another.
        std::vector<std::shared_ptr<CurlTransfer::State>> all;
        for (auto& [easy, state] : running) {
            state->cancelled = true;
            all.push_back(state);
        }
        for (auto& state : all) finish(state, std::nullopt);
    }
};

// ----- CurlTransfer ------------------------------------------------------------------------------

std::string_view CurlTransfer::buffered() const {
    // The view points into the buffer itself and holds only until bytes are taken, consumed or
    // received.
    return std::string_view(m_state->body).substr(m_state->taken);
}

// Gives at most `count` bytes, fewer when fewer are buffered. When the whole buffer is wanted and
// nothing was taken from it before, it is handed over without a copy.
std::string CurlTransfer::take(std::size_t count) {
    State& s = *m_state;
    const std::size_t length = std::min(count, s.buffered());
    std::string out;
    if (s.taken == 0 && length == s.body.size()) {
        out.swap(s.body);
        resume_with_room();
    } else {
        out.assign(s.body, s.taken, length);
        consume(length);
    }
    return out;
}

void CurlTransfer::consume(std::size_t count) {
    State& s = *m_state;
    s.taken += std::min(count, s.buffered());
    if (s.taken == s.body.size()) {
        s.body.clear();
        // Erasing moves all that remains, so it waits until more than 1 MiB has been taken: with
        // steps of 4 KiB from a large buffer, that is at the 257th call rather than at each.
        s.taken = 0;
    } else if (s.taken > (std::size_t{1} << 20)) {
        s.body.erase(0, s.taken);
        s.taken = 0;
    }
    resume_with_room();
}

// Called after bytes leave the buffer; it does nothing unless the transfer is paused and the
// buffer is below its limit again.
void CurlTransfer::resume_with_room() {
    State& s = *m_state;
    // Room again: the paused transfer goes on, after the caller's handler (libcurl delivers the
    // held bytes from inside the call that resumes it).
    if (s.paused && !s.resume_posted && !s.ended &&
        (s.policy.buffer_limit == 0 || s.buffered() < s.policy.buffer_limit)) {
        if (auto driver = s.driver.lock()) {
            s.resume_posted = true;
            asio::post(driver->executor(), [w = s.driver, state = m_state] {
                // The transfer may have ended or lost its handle between the post and this turn,
                // so everything is checked again.
                state->resume_posted = false;
                auto driver = w.lock();
                if (!driver || state->ended || state->easy == nullptr || !state->paused) return;
                // Cleared before the call, because libcurl may run `on_write` inside it and that
                // may pause the transfer again. The idle limit also starts afresh, so the time
                // spent paused does not count as silence.
                state->paused = false;
                state->last_activity = clock_type::now();
                driver->m_impl->into_curl([&] { curl_easy_pause(state->easy, CURLPAUSE_CONT); });
            });
        }
    }
}

// No `on_end` follows a cancellation. The mark alone makes the header and write callbacks refuse
// further data; the handle is removed now, or in a posted turn when libcurl is running.
void CurlTransfer::cancel() {
    State& s = *m_state;
    if (s.ended || s.cancelled) return;
    s.cancelled = true;
    auto driver = s.driver.lock();
    if (!driver) return;
    if (driver->m_impl->curl_depth > 0) {
        // From inside an event: libcurl stops at the next callback; the handle goes afterwards.
        asio::post(driver->executor(), [w = s.driver, state = m_state] {
            if (auto d = w.lock()) d->m_impl->finish(state, std::nullopt);
        });
        return;
    }
    driver->m_impl->finish(m_state, std::nullopt);
}

bool CurlTransfer::ended() const {
    return m_state->ended;
}

// ----- CurlDriver --------------------------------------------------------------------------------

CurlDriver::CurlDriver(asio::any_io_executor executor)
    : m_executor(std::move(executor)), m_impl(std::make_unique<Impl>(*this, m_executor)) {}

// Defined here because destroying `m_impl` needs the complete `Impl`.
CurlDriver::~CurlDriver() = default;

// A driver must be owned by a shared pointer: its handlers reach it through `weak_from_this` and
// would do nothing otherwise.
std::shared_ptr<CurlDriver> CurlDriver::create(asio::any_io_executor executor) {
    return std::shared_ptr<CurlDriver>(new CurlDriver(std::move(executor)));
}

// Answers a transfer even when the request is refused. The refusal arrives through `on_end` in a
// later turn, so the caller already holds the transfer when its events come.
std::shared_ptr<CurlTransfer> CurlDriver::start(CurlRequest request, const CurlPolicy& policy,
                                                CurlTransfer::Events events) {
    auto state = std::make_shared<CurlTransfer::State>();
    state->driver = weak_from_this();
    state->self = state;
    state->request = std::move(request);
    state->policy = policy;
    state->events = std::move(events);
    // Taken now, since `follow` overwrites the URL in `request`.
    state->first_origin = origin_of(state->request.url);
    state->started = clock_type::now();
    state->last_activity = state->started;
    auto transfer = std::make_shared<CurlTransfer>(state);

    const auto refuse = [this, &state](std::string text) {
        state->abort_reason = std::move(text);
        asio::post(m_executor, [w = weak_from_this(), state] {
            if (auto driver = w.lock()) driver->m_impl->finish(state, state->abort_reason);
        });
    };
    // Whoever the caller is (page, cloud client, relay), no text of theirs may end a header
    // line or the head early and so write lines or a request of its own.
    if (auto fault = common::request_head_fault(state->request.method, state->request.headers)) {
        refuse(std::move(*fault));
        return transfer;
    }
    if (auto refusal = m_impl->admit(*state, state->request.url, false)) {
        refuse(std::move(*refusal));
        return transfer;
    }
    state->in_start = true;
    // Only the outermost call clears the mark, so that a nested one does not let events out while
    // the outer call is still running.
    const bool outer = !m_impl->starting;
    m_impl->starting = true;
    const bool begun = m_impl->begin(state);
    if (outer) m_impl->starting = false;
    state->in_start = false;
    if (!begun) {
        m_impl->detach(*state);
        refuse("could not start the request");
        return transfer;
    }
    const CurlPolicy& p = state->policy;
    if (p.head_timeout.count() > 0 || p.body_timeout.count() > 0 || p.idle_timeout.count() > 0) {
        // One timer serves the three limits and is made only when one of them is set;
        // `watch_limits` relies on it being there.
        state->limit_timer = std::make_unique<asio::steady_timer>(m_executor);
        m_impl->watch_limits(state);
    }
    return transfer;
}

void CurlDriver::cancel_all() {
    m_impl->cancel_all();
}

}  // namespace common::net
