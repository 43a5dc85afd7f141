#include "framework/facilities/http_engine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "common/net/curl_driver.hpp"
#include "common/text.hpp"
#include "framework/body_path.hpp"
#include "framework/ipc_wire.hpp"

namespace framework {

namespace asio = boost::asio;
namespace net = common::net;

namespace {

constexpr const char* cancelled_text = "request cancelled";

nlohmann::json bytes_answer(std::string_view bytes) {
    return nlohmann::json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Writes into the page's pipe. A reader that went away gives EPIPE, never the signal that would
// end the process: the runtime's threads do not block it for us.
ssize_t write_to_pipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    ssize_t written = 0;
    do {
        written = ::write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    const int error = errno;
    if (written < 0 && error == EPIPE && !sigismember(&previous, SIGPIPE)) {
        // The signal this write raised waits on the thread: take it before unblocking.
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            const timespec now{0, 0};
            sigtimedwait(&pipe_signal, nullptr, &now);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

// What a poll of the pipe says right now (the reactor's waits only see changes).
short pipe_events(int fd, short wanted) {
    pollfd probe{fd, wanted, 0};
    return ::poll(&probe, 1, 0) > 0 ? probe.revents : 0;
}

// How many bytes wait in the pipe, not yet taken by the web view.
std::uint64_t pipe_fill(int fd) {
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<std::uint64_t>(waiting) : 0;
}

struct Transfer {
    std::uint64_t rid = 0;
    HttpFetchRequest request;  // its URL follows the redirects
    HopCheck hop_check;
    bool started = false;
    std::shared_ptr<net::CurlTransfer> curl;

    bool head_ready = false;
    bool finished = false;
    std::string error;  // set when the transfer failed after its head

    std::shared_ptr<Responder> pending_send;
    std::shared_ptr<Responder> pending_read;

    // The pipe the web view reads the body from, once the page asked for it.
    std::unique_ptr<asio::posix::stream_descriptor> sink;
    std::shared_ptr<BodyOutcome> sink_outcome;
    bool write_armed = false;
    bool error_armed = false;
    // Bytes written into the pipe, and how many of them the page said it has read.
    std::uint64_t delivered = 0;
    std::uint64_t read_by_page = 0;
    // A page that reported reads the web view could not have given it is believed no more.
    bool reports_refused = false;

    std::string_view buffered() const { return curl ? curl->buffered() : std::string_view(); }
};

// What the page's other threads may check about a request: who made it, its token, whether its
// answer's body was handed out.
struct Ticket {
    std::string window_label;
    std::string token;
    bool response_taken = false;
};

}  // namespace

struct HttpEngine::OwnContext {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::once_flag once;
    std::thread thread;
    std::atomic<bool> started{false};

    void start() {
        std::call_once(once, [this] {
            thread = std::thread([this] { io.run(); });
            started.store(true);
        });
    }
};

struct HttpEngine::Impl : std::enable_shared_from_this<HttpEngine::Impl> {
    Limits limits;
    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<net::CurlDriver> driver;
    OwnContext* own = nullptr;
    net::CurlPolicy policy;
    std::atomic<std::uint64_t> next_rid{1};
    std::atomic<std::size_t> peak{0};
    std::atomic<std::size_t> live{0};
    std::map<std::uint64_t, std::shared_ptr<Transfer>> transfers;  // on the strand only
    bool stopped = false;
    std::mutex ticket_mutex;
    std::map<std::uint64_t, Ticket> tickets;  // guarded by ticket_mutex

    Impl(Limits chosen, const asio::any_io_executor& executor, OwnContext* own_context)
        : limits(chosen),
          strand(asio::make_strand(executor)),
          driver(net::CurlDriver::create(strand)),
          own(own_context) {
        // The page's rules: its headers exactly, every hop checked against the window's scope
        // (the scope's refusal is the text), at most `max_redirects` hops.
        policy.exact_headers = true;
        policy.redirect_scheme_refusal.clear();
        policy.max_redirects = limits.max_redirects;
        policy.too_many_redirects = "too many redirects";
        policy.loopback_without_proxy = true;
        policy.buffer_limit = limits.buffer_limit;
    }

    template <class Task>
    void post(Task task) {
        if (own != nullptr) own->start();
        asio::post(strand, [self = shared_from_this(), task = std::move(task)]() mutable {
            if (!self->stopped) task();
        });
    }

    Transfer* find(std::uint64_t rid) {
        auto it = transfers.find(rid);
        return it == transfers.end() ? nullptr : it->second.get();
    }

    static std::string unknown(std::uint64_t rid) { return fmt::format("unknown request {}", rid); }

    void note_peak(const Transfer& transfer) {
        const std::size_t held = transfer.buffered().size();
        std::size_t seen = peak.load();
        while (held > seen && !peak.compare_exchange_weak(seen, held)) {
        }
    }

    void release(std::uint64_t rid) {
        auto it = transfers.find(rid);
        if (it == transfers.end()) return;
        auto transfer = it->second;
        transfers.erase(it);
        if (transfer->curl) transfer->curl->cancel();
        // A pipe still open here carries a body that did not end whole.
        close_sink(*transfer, false);
        {
            std::lock_guard lock(ticket_mutex);
            tickets.erase(rid);
        }
        live.fetch_sub(1);
    }

    // ----- the transfer ------------------------------------------------------------------------

    void start(const std::shared_ptr<Transfer>& transfer) {
        HttpFetchRequest& request = transfer->request;
        net::CurlRequest curl_request;
        curl_request.method = request.method.empty() ? std::string("GET") : request.method;
        curl_request.url = request.url.text;
        curl_request.headers = request.headers;
        curl_request.body.assign(request.body.begin(), request.body.end());
        std::vector<std::uint8_t>().swap(request.body);  // the driver keeps it for the hops

        net::CurlPolicy hop_policy = policy;
        hop_policy.hop_check =
            [weak = std::weak_ptr<Transfer>(transfer)](const std::string& url) -> std::optional<std::string> {
            auto admitted = admit_hop(url, weak.lock());
            if (!admitted) return admitted.error();
            return std::nullopt;
        };
        net::CurlTransfer::Events events;
        const std::uint64_t rid = transfer->rid;
        events.on_head = [weak = weak_from_this(), rid](const net::CurlHead& head) {
            auto self = weak.lock();
            return self && self->on_head(rid, head);
        };
        events.on_body = [weak = weak_from_this(), rid] {
            auto self = weak.lock();
            return self && self->on_body(rid);
        };
        events.on_end = [weak = weak_from_this(), rid](const net::CurlEnd& end) {
            if (auto self = weak.lock()) self->on_end(rid, end);
        };
        transfer->curl = driver->start(std::move(curl_request), hop_policy, std::move(events));
    }

    // A redirect target passes the same rules as the page's first URL; admitted, it is the
    // request's URL from now on.
    static common::status admit_hop(const std::string& url, const std::shared_ptr<Transfer>& transfer) {
        if (!transfer) return common::fail(cancelled_text);
        // A redirect carries no fragment of its own to the server.
        auto target = normalize_http_url(std::string_view(url).substr(0, url.find('#')));
        if (!target) return common::fail("invalid redirect location: " + target.error());
        if (transfer->hop_check) {
            if (auto admitted = transfer->hop_check(*target); !admitted) return admitted;
        }
        transfer->request.url = std::move(*target);
        return {};
    }

    bool on_head(std::uint64_t rid, const net::CurlHead& head) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr) return false;
        transfer->head_ready = true;
        if (!transfer->pending_send) return true;
        // Header bytes reach the page as the web reads them: one character each, whatever they are.
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& [name, value] : head.headers)
            headers.push_back({common::latin1_text(name), common::latin1_text(value)});
        auto responder = std::move(transfer->pending_send);
        responder->resolve({{"status", head.status},
                            {"statusText", common::latin1_text(head.reason)},
                            {"url", transfer->request.url.text},
                            {"headers", std::move(headers)},
                            {"rid", rid},
                            {"redirected", head.redirects > 0}});
        return true;
    }

    bool on_body(std::uint64_t rid) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr) return false;
        if (transfer->sink) {
            pump(rid);
        } else if (transfer->pending_read) {
            deliver(*transfer);
        }
        transfer = find(rid);
        if (transfer == nullptr) return false;
        note_peak(*transfer);
        return true;
    }

    void on_end(std::uint64_t rid, const net::CurlEnd& end) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr) return;
        if (end.error) return fail(*transfer, *end.error);
        transfer->finished = true;
        if (transfer->pending_read) deliver(*transfer);
        if (find(rid) != nullptr) pump(rid);
    }

    void fail(Transfer& transfer, std::string error) {
        const std::uint64_t rid = transfer.rid;
        if (!transfer.head_ready) {
            auto responder = std::move(transfer.pending_send);
            release(rid);
            if (responder) responder->reject(error);
            return;
        }
        transfer.error = std::move(error);
        if (transfer.pending_read) deliver(transfer);
        if (find(rid) != nullptr) pump(rid);
    }

    // Answers a waiting read from what is there; the caller has made sure there is a reader.
    void deliver(Transfer& transfer) {
        if (!transfer.buffered().empty()) {
            const std::string chunk = transfer.curl->take(limits.chunk);
            auto responder = std::move(transfer.pending_read);
            responder->resolve(bytes_answer(chunk));
            return;
        }
        if (!transfer.error.empty()) {
            auto responder = std::move(transfer.pending_read);
            const std::string error = transfer.error;
            release(transfer.rid);
            responder->reject(error);
            return;
        }
        if (transfer.finished) {
            auto responder = std::move(transfer.pending_read);
            release(transfer.rid);
            responder->resolve(bytes_answer({}));
        }
    }

    // ----- the pipe to the page ----------------------------------------------------------------

    void close_sink(Transfer& transfer, bool complete) {
        if (!transfer.sink) return;
        transfer.sink_outcome->failed.store(!complete);
        boost::system::error_code ignored;
        transfer.sink->close(ignored);
        transfer.sink.reset();
    }

    // How much more the pipe may take before the page reads on.
    std::size_t room_for_page(const Transfer& transfer) const {
        if (!transfer.request.notes_reads) return SIZE_MAX;
        const std::uint64_t unread = transfer.delivered - transfer.read_by_page;
        return unread >= limits.unread_limit ? 0 : static_cast<std::size_t>(limits.unread_limit - unread);
    }

    // Writes what waits into the pipe as far as it and the page's reading allow; finishes the pipe
    // once the body is over, and ends the request when the page no longer reads. Held back for
    // the page, the bytes stay in the transfer's buffer, which pauses the transfer when full.
    void pump(std::uint64_t rid) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr || !transfer->sink) return;
        const int fd = transfer->sink->native_handle();
        bool broken = false;
        while (!transfer->buffered().empty()) {
            const std::size_t room = room_for_page(*transfer);
            if (room == 0) break;  // `note_read` pumps again
            const std::string_view waiting = transfer->buffered().substr(0, room);
            const ssize_t written = write_to_pipe(fd, waiting.data(), waiting.size());
            if (written > 0) {
                transfer->curl->consume(static_cast<std::size_t>(written));
                transfer->delivered += static_cast<std::uint64_t>(written);
                continue;
            }
            if (written < 0 && errno == EAGAIN) {
                arm_write(*transfer);
                // Room that came before the wait was armed raises no event.
                if ((pipe_events(fd, POLLOUT) & POLLOUT) != 0) continue;
                break;
            }
            broken = true;
            break;
        }
        if (broken) return release(rid);
        if (transfer->buffered().empty() && (transfer->finished || !transfer->error.empty())) {
            close_sink(*transfer, transfer->error.empty());
            release(rid);
        }
    }

    void arm_write(Transfer& transfer) {
        arm_wait(transfer, asio::posix::descriptor_base::wait_write, &Transfer::write_armed, &Impl::pump);
    }

    // Watches for the page closing its end while no byte is on the way.
    void arm_error(Transfer& transfer) {
        if (!transfer.sink) return;
        arm_wait(transfer, asio::posix::descriptor_base::wait_error, &Transfer::error_armed,
                 &Impl::check_reader);
    }

    // One wait of `kind` on the transfer's pipe at a time; `then` runs once it is ready, while
    // the transfer still exists.
    void arm_wait(Transfer& transfer, asio::posix::descriptor_base::wait_type kind, bool Transfer::*armed,
                  void (Impl::*then)(std::uint64_t)) {
        if (transfer.*armed) return;
        transfer.*armed = true;
        transfer.sink->async_wait(
            kind, [weak = weak_from_this(), rid = transfer.rid, armed, then](boost::system::error_code ec) {
                auto self = weak.lock();
                if (!self || self->stopped) return;
                Transfer* found = self->find(rid);
                if (found == nullptr) return;
                found->*armed = false;
                if (!ec) ((*self).*then)(rid);
            });
    }

    void check_reader(std::uint64_t rid) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr || !transfer->sink) return;
        if ((pipe_events(transfer->sink->native_handle(), 0) & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return release(rid);
        arm_error(*transfer);
    }

    // ----- page commands (on the strand) -------------------------------------------------------

    void do_send(std::uint64_t rid, std::shared_ptr<Responder> responder) {
        auto it = transfers.find(rid);
        if (it == transfers.end()) return responder->reject(unknown(rid));
        const auto transfer = it->second;
        if (transfer->started) return responder->reject(fmt::format("request {} was already sent", rid));
        transfer->started = true;
        transfer->pending_send = std::move(responder);
        start(transfer);
    }

    void do_read(std::uint64_t rid, std::shared_ptr<Responder> responder) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr) return responder->reject(unknown(rid));
        if (!transfer->head_ready) return responder->reject(fmt::format("request {} has no answer yet", rid));
        if (transfer->pending_read)
            return responder->reject(fmt::format("request {} is already being read", rid));
        if (transfer->sink_outcome)
            return responder->reject(fmt::format("request {} streams its body to the page", rid));
        transfer->pending_read = std::move(responder);
        deliver(*transfer);  // taking makes room: a paused transfer goes on
    }

    void do_note_read(std::uint64_t rid, std::uint64_t read, std::shared_ptr<Responder> responder) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr) return responder->reject(unknown(rid));
        if (!transfer->sink_outcome)
            return responder->reject(fmt::format("request {} does not stream its body to the page", rid));
        // The page cannot have read what the web view has not taken from the pipe yet: a report
        // past that is of reads never made, and neither it nor any later report of the page
        // moves the bound on.
        const std::uint64_t taken =
            transfer->delivered - (transfer->sink ? pipe_fill(transfer->sink->native_handle()) : 0);
        if (transfer->reports_refused || read > taken) {
            transfer->reports_refused = true;
            return responder->reject(fmt::format(
                "request {}: the page reports {} bytes read of the {} it was given", rid, read, taken));
        }
        transfer->read_by_page = std::max(transfer->read_by_page, read);
        responder->resolve(nullptr);
        pump(rid);
    }

    void do_attach(std::uint64_t rid, int fd, std::shared_ptr<BodyOutcome> outcome) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr) {
            outcome->failed.store(true);
            ::close(fd);
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // A larger pipe: fewer wake-ups of the web view's reader and of this strand per body.
        ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(limits.chunk));
        boost::system::error_code ec;
        auto sink = std::make_unique<asio::posix::stream_descriptor>(strand);
        sink->assign(fd, ec);
        if (ec) {
            outcome->failed.store(true);
            ::close(fd);
            return release(rid);
        }
        transfer->sink = std::move(sink);
        transfer->sink_outcome = std::move(outcome);
        if (transfer->pending_read) {
            auto reader = std::move(transfer->pending_read);
            reader->reject(fmt::format("request {} streams its body to the page", rid));
        }
        check_reader(rid);
        pump(rid);
    }

    // Checks and marks a ticket under its lock: the page's own window, its token, the body still there.
    bool claim(const std::string& window_label, std::uint64_t rid, std::string_view token) {
        std::lock_guard lock(ticket_mutex);
        auto it = tickets.find(rid);
        if (it == tickets.end() || it->second.window_label != window_label ||
            !wire::same_secret(token, it->second.token) || it->second.response_taken)
            return false;
        it->second.response_taken = true;
        return true;
    }

    void do_cancel(std::uint64_t rid, std::shared_ptr<Responder> responder) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr) {
            if (responder) responder->reject(unknown(rid));
            return;
        }
        auto send = std::move(transfer->pending_send);
        auto read = std::move(transfer->pending_read);
        release(rid);
        if (send) send->reject(cancelled_text);
        if (read) read->reject(cancelled_text);
        if (responder) responder->resolve(nullptr);
    }

    // The engine goes away: every request ends, and nothing of libcurl or the pipes stays behind.
    void shutdown() {
        stopped = true;
        std::vector<std::uint64_t> ids;
        for (const auto& [rid, transfer] : transfers) ids.push_back(rid);
        for (auto rid : ids) do_cancel(rid, nullptr);
        driver->cancel_all();
        driver.reset();
    }
};

HttpEngine::HttpEngine(Limits limits, asio::any_io_executor executor)
    : m_impl(std::make_shared<Impl>(limits, executor, nullptr)) {}

HttpEngine::HttpEngine(Limits limits) : m_own(std::make_unique<OwnContext>()) {
    m_impl = std::make_shared<Impl>(limits, m_own->io.get_executor(), m_own.get());
}

HttpEngine::~HttpEngine() {
    if (m_own && !m_own->started.load()) {
        m_impl->shutdown();  // nothing ever ran
    } else if (m_impl->strand.running_in_this_thread()) {
        m_impl->shutdown();
    } else {
        std::promise<void> done;
        asio::post(m_impl->strand, [impl = m_impl, &done] {
            impl->shutdown();
            done.set_value();
        });
        done.get_future().wait();
    }
    m_impl.reset();
    if (m_own && m_own->started.load()) {
        // The cancelled waits finish, then the context has nothing left to run.
        m_own->guard.reset();
        m_own->thread.join();
    }
}

std::size_t HttpEngine::peak_buffered() const {
    return m_impl->peak.load();
}

std::size_t HttpEngine::live_requests() const {
    return m_impl->live.load();
}

HttpEngine::Created HttpEngine::create(HttpFetchRequest request, HopCheck hop_check) {
    const std::uint64_t rid = m_impl->next_rid.fetch_add(1);
    Created created{rid, make_body_token()};
    {
        std::lock_guard lock(m_impl->ticket_mutex);
        m_impl->tickets[rid] = Ticket{request.window_label, created.token, false};
    }
    m_impl->live.fetch_add(1);
    auto transfer = std::make_shared<Transfer>();
    transfer->rid = rid;
    transfer->request = std::move(request);
    transfer->hop_check = std::move(hop_check);
    m_impl->post([impl = m_impl.get(), rid, transfer = std::move(transfer)]() mutable {
        impl->transfers.emplace(rid, std::move(transfer));
    });
    return created;
}

bool HttpEngine::open_response(const std::string& window_label, std::uint64_t rid, std::string_view token,
                               int fd, std::shared_ptr<BodyOutcome> outcome) {
    if (!m_impl->claim(window_label, rid, token)) return false;
    m_impl->post([impl = m_impl.get(), rid, fd, outcome = std::move(outcome)]() mutable {
        impl->do_attach(rid, fd, std::move(outcome));
    });
    return true;
}

void HttpEngine::send(std::uint64_t rid, std::shared_ptr<Responder> responder) {
    m_impl->post([impl = m_impl.get(), rid, responder = std::move(responder)]() mutable {
        impl->do_send(rid, std::move(responder));
    });
}

void HttpEngine::read_body(std::uint64_t rid, std::shared_ptr<Responder> responder) {
    m_impl->post([impl = m_impl.get(), rid, responder = std::move(responder)]() mutable {
        impl->do_read(rid, std::move(responder));
    });
}

void HttpEngine::note_read(std::uint64_t rid, std::uint64_t read, std::shared_ptr<Responder> responder) {
    m_impl->post([impl = m_impl.get(), rid, read, responder = std::move(responder)]() mutable {
        impl->do_note_read(rid, read, std::move(responder));
    });
}

void HttpEngine::cancel(std::uint64_t rid, std::shared_ptr<Responder> responder) {
    m_impl->post([impl = m_impl.get(), rid, responder = std::move(responder)]() mutable {
        impl->do_cancel(rid, std::move(responder));
    });
}

void HttpEngine::cancel_window(const std::string& window_label) {
    m_impl->post([impl = m_impl.get(), window_label] {
        std::vector<std::uint64_t> ids;
        for (const auto& [rid, transfer] : impl->transfers)
            if (transfer->request.window_label == window_label) ids.push_back(rid);
        for (auto rid : ids) impl->do_cancel(rid, nullptr);
    });
}

}  // namespace framework
