#include "framework/facilities/http_engine.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "framework/body_path.hpp"
#include "framework/ipc_wire.hpp"

namespace framework {

namespace {

constexpr const char* cancelled_text = "request cancelled";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

nlohmann::json bytes_answer(std::vector<std::uint8_t> bytes) {
    return nlohmann::json::binary(std::move(bytes));
}

struct Transfer {
    std::uint64_t rid = 0;
    HttpFetchRequest request;
    HopCheck hop_check;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    int hops = 0;
    bool started = false;

    // The response being received.
    long status = 0;
    std::string status_text;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string location;
    bool following = false;  // this response is a redirect: its body is discarded
    bool head_ready = false;

    // The body between the transfer and the page's reads.
    std::vector<std::uint8_t> buffer;
    std::size_t read_pos = 0;
    bool paused = false;
    bool finished = false;
    std::string error;  // set when the transfer failed

    std::shared_ptr<Responder> pending_send;
    std::shared_ptr<Responder> pending_read;
    void* owner = nullptr;  // the engine's Impl

    // The pipe the web view reads the body from, once the page asked for it.
    int sink = -1;
    std::shared_ptr<BodyOutcome> sink_outcome;
    bool sink_broken = false;  // the page stopped reading

    std::size_t buffered() const { return buffer.size() - read_pos; }
};

// What the page's other threads may check about a request: who made it, its token, which of
// its bodies it still has to give or take.
struct Ticket {
    std::string window_label;
    std::string token;
    bool response_taken = false;
    bool awaits_request_body = false;
};

}  // namespace

struct HttpEngine::Impl {
    HttpEngine& engine;
    Limits limits;
    CURLM* multi = nullptr;
    std::thread worker;
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::atomic<std::uint64_t> next_rid{1};
    std::map<std::uint64_t, std::shared_ptr<Transfer>> transfers;  // worker thread only
    std::mutex ticket_mutex;
    std::map<std::uint64_t, Ticket> tickets;  // guarded by ticket_mutex

    Impl(HttpEngine& owner_engine, Limits chosen) : engine(owner_engine), limits(chosen) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
        worker = std::thread([this] { run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        worker.join();
        for (auto& [rid, transfer] : transfers) {
            if (transfer->pending_send) transfer->pending_send->reject(cancelled_text);
            if (transfer->pending_read) transfer->pending_read->reject(cancelled_text);
            detach(*transfer);
            close_sink(*transfer, false);
        }
        transfers.clear();
        curl_multi_cleanup(multi);
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        curl_multi_wakeup(multi);
    }

    void run() {
        // A page that stops reading closes its pipe: writing to it must fail, not end the process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                batch.swap(tasks);
            }
            for (auto& task : batch) task();
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                Transfer* transfer = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
                if (transfer != nullptr) on_done(*transfer, message->data.result);
            }
            service_sinks();
            // The pipes wake the wait too: one with bytes to write when it has room, every one
            // when its reader is gone.
            std::vector<curl_waitfd> sinks;
            for (const auto& [rid, transfer] : transfers) {
                if (transfer->sink < 0) continue;
                sinks.push_back({transfer->sink,
                                 static_cast<short>(transfer->buffered() > 0 ? CURL_WAIT_POLLOUT : 0), 0});
            }
            curl_multi_poll(multi, sinks.data(), static_cast<unsigned>(sinks.size()), 1000, nullptr);
            service_sinks();
        }
    }

    // ----- pipes to the page ---------------------------------------------------------------------

    // Writes what the buffer holds into the pipe, as far as it takes it; finishes the pipe once
    // the body is complete. Never releases the transfer: `service_sinks` does, for broken pipes.
    void flush(Transfer& transfer) {
        while (transfer.sink >= 0 && !transfer.sink_broken && transfer.buffered() > 0) {
            const ssize_t written =
                ::write(transfer.sink, transfer.buffer.data() + transfer.read_pos, transfer.buffered());
            if (written > 0) {
                transfer.read_pos += static_cast<std::size_t>(written);
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else if (written < 0 && errno == EAGAIN) {
                break;
            } else {
                transfer.sink_broken = true;
            }
        }
        if (transfer.read_pos == transfer.buffer.size()) {
            transfer.buffer.clear();
            transfer.read_pos = 0;
        }
        if (transfer.sink < 0 || transfer.sink_broken || transfer.buffered() > 0) return;
        if (!transfer.error.empty() || transfer.finished) {
            close_sink(transfer, transfer.error.empty());
            return;
        }
        // Room again: let a paused transfer go on (libcurl may call on_body from here).
        if (transfer.paused && transfer.easy != nullptr) {
            transfer.paused = false;
            curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
        }
    }

    void close_sink(Transfer& transfer, bool complete) {
        if (transfer.sink < 0) return;
        transfer.sink_outcome->failed.store(!complete);
        ::close(transfer.sink);
        transfer.sink = -1;
    }

    // Releases the requests whose body is over (written whole, failed, or no longer read) and
    // writes into the pipes that have room.
    void service_sinks() {
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> rids;
        std::vector<std::uint64_t> over;
        for (const auto& [rid, transfer] : transfers) {
            const bool body_done = transfer->finished || !transfer->error.empty();
            if (transfer->sink < 0) {
                if (transfer->sink_outcome && body_done) over.push_back(rid);  // written whole and closed
                continue;
            }
            if (transfer->sink_broken) {
                over.push_back(rid);
                continue;
            }
            fds.push_back({transfer->sink, POLLOUT, 0});
            rids.push_back(rid);
        }
        if (!fds.empty()) ::poll(fds.data(), fds.size(), 0);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            auto it = transfers.find(rids[i]);
            if (it == transfers.end()) continue;
            Transfer& transfer = *it->second;
            if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                transfer.sink_broken = true;
                over.push_back(rids[i]);
            } else if ((fds[i].revents & POLLOUT) != 0) {
                flush(transfer);
                if (transfer.sink_broken ||
                    (transfer.sink < 0 && (transfer.finished || !transfer.error.empty())))
                    over.push_back(rids[i]);
            }
        }
        for (auto rid : over) release(rid);
    }

    Transfer* find(std::uint64_t rid) {
        auto it = transfers.find(rid);
        return it == transfers.end() ? nullptr : it->second.get();
    }

    static std::string unknown(std::uint64_t rid) { return fmt::format("unknown request {}", rid); }

    // Takes the easy handle out of the multi handle; a transfer still in flight loses its connection.
    void detach(Transfer& transfer) {
        if (transfer.easy != nullptr) {
            curl_multi_remove_handle(multi, transfer.easy);
            curl_easy_cleanup(transfer.easy);
            transfer.easy = nullptr;
        }
        if (transfer.header_list != nullptr) {
            curl_slist_free_all(transfer.header_list);
            transfer.header_list = nullptr;
        }
    }

    void release(std::uint64_t rid) {
        auto it = transfers.find(rid);
        if (it == transfers.end()) return;
        detach(*it->second);
        // A pipe still open here carries a body that did not end whole.
        close_sink(*it->second, false);
        transfers.erase(it);
        {
            std::lock_guard lock(ticket_mutex);
            tickets.erase(rid);
        }
        engine.m_live.fetch_sub(1);
    }

    // ----- transfer set-up -------------------------------------------------------------------

    bool start(Transfer& transfer) {
        const HttpFetchRequest& request = transfer.request;
        CURL* easy = curl_easy_init();
        if (easy == nullptr) return false;
        transfer.easy = easy;
        transfer.status = 0;
        transfer.status_text.clear();
        transfer.headers.clear();
        transfer.location.clear();
        transfer.following = false;
        transfer.error_buffer[0] = '\0';

        curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
        curl_easy_setopt(easy, CURLOPT_URL, request.url.text.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // every hop is checked against the scope
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_buffer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        // The environment's proxy must never see loopback traffic (the engine, the companion).
        if (is_loopback(request.url.host)) curl_easy_setopt(easy, CURLOPT_PROXY, "");

        const std::string method = request.method.empty() ? std::string("GET") : request.method;
        if (method == "GET" && request.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (request.body.empty() && method != "POST" && method != "PUT" && method != "PATCH") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                             request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
            if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        // The page's headers exactly: libcurl's own Accept, Expect and Content-Type are switched off.
        bool has_accept = false, has_content_type = false;
        curl_slist* list = nullptr;
        for (const auto& [name, value] : request.headers) {
            const std::string key = lower(name);
            has_accept = has_accept || key == "accept";
            has_content_type = has_content_type || key == "content-type";
            list =
                curl_slist_append(list, value.empty() ? (name + ";").c_str() : (name + ": " + value).c_str());
        }
        list = curl_slist_append(list, "Expect:");
        if (!has_accept) list = curl_slist_append(list, "Accept:");
        if (!has_content_type) list = curl_slist_append(list, "Content-Type:");
        transfer.header_list = list;
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

        return curl_multi_add_handle(multi, easy) == CURLM_OK;
    }

    // ----- libcurl callbacks (worker thread) -------------------------------------------------

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto& transfer = *static_cast<Transfer*>(user);
        const std::string_view line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new head (an interim 1xx one may come before the final one).
            transfer.headers.clear();
            transfer.location.clear();
            const auto first_blank = line.find(' ');
            const std::string rest =
                first_blank == std::string_view::npos ? std::string() : trim(line.substr(first_blank + 1));
            const auto code_end = rest.find(' ');
            transfer.status = std::strtol(rest.substr(0, code_end).c_str(), nullptr, 10);
            transfer.status_text =
                code_end == std::string::npos ? std::string() : trim(rest.substr(code_end + 1));
            return line.size();
        }
        if (trim(line).empty()) {
            if (transfer.status < 200) return line.size();
            if (is_redirect(transfer.status) && !transfer.location.empty()) {
                transfer.following = true;
            } else {
                transfer.head_ready = true;
                static_cast<Impl*>(transfer.owner)->answer_head(transfer);
            }
            return line.size();
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return line.size();
        std::string name = trim(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        if (lower(name) == "location") transfer.location = value;
        transfer.headers.emplace_back(std::move(name), std::move(value));
        return line.size();
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto& transfer = *static_cast<Transfer*>(user);
        size_t length = size * count;
        if (transfer.following) return length;
        Impl& self = *static_cast<Impl*>(transfer.owner);
        if (transfer.sink_broken) return length;  // nobody reads it any more; released soon
        if (transfer.buffered() >= self.limits.buffer_limit) {
            transfer.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (transfer.read_pos > 0 && transfer.read_pos == transfer.buffer.size()) {
            transfer.buffer.clear();
            transfer.read_pos = 0;
        }
        const size_t taken = length;
        if (transfer.sink >= 0 && transfer.buffered() == 0) {
            // Straight into the pipe; only what it does not take waits in the buffer.
            ssize_t written = 0;
            do {
                written = ::write(transfer.sink, data, length);
            } while (written < 0 && errno == EINTR);
            if (written < 0 && errno != EAGAIN) {
                transfer.sink_broken = true;
                return taken;
            }
            if (written > 0) {
                data += written;
                length -= static_cast<size_t>(written);
            }
            if (length == 0) return taken;
        }
        transfer.buffer.insert(transfer.buffer.end(), data, data + length);
        std::size_t peak = self.engine.m_peak_buffered.load();
        while (transfer.buffered() > peak &&
               !self.engine.m_peak_buffered.compare_exchange_weak(peak, transfer.buffered())) {
        }
        if (transfer.pending_read) self.deliver(transfer);
        return taken;
    }

    // ----- answers -----------------------------------------------------------------------------

    void answer_head(Transfer& transfer) {
        if (!transfer.pending_send) return;
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& [name, value] : transfer.headers) headers.push_back({name, value});
        auto responder = std::move(transfer.pending_send);
        responder->resolve({{"status", transfer.status},
                            {"statusText", transfer.status_text},
                            {"url", transfer.request.url.text},
                            {"headers", std::move(headers)},
                            {"rid", transfer.rid},
                            {"redirected", transfer.hops > 0}});
    }

    // Answers a waiting read from what is there; the caller has made sure there is a reader.
    void deliver(Transfer& transfer) {
        if (transfer.buffered() > 0) {
            const std::size_t length = std::min(transfer.buffered(), limits.chunk);
            const auto begin = transfer.buffer.begin() + static_cast<std::ptrdiff_t>(transfer.read_pos);
            std::vector<std::uint8_t> chunk(begin, begin + static_cast<std::ptrdiff_t>(length));
            transfer.read_pos += length;
            if (transfer.read_pos == transfer.buffer.size()) {
                transfer.buffer.clear();
                transfer.read_pos = 0;
            } else if (transfer.read_pos > limits.buffer_limit) {
                transfer.buffer.erase(
                    transfer.buffer.begin(),
                    transfer.buffer.begin() + static_cast<std::ptrdiff_t>(transfer.read_pos));
                transfer.read_pos = 0;
            }
            auto responder = std::move(transfer.pending_read);
            responder->resolve(bytes_answer(std::move(chunk)));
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

    void fail(Transfer& transfer, std::string error) {
        if (!transfer.head_ready) {
            auto responder = std::move(transfer.pending_send);
            release(transfer.rid);
            if (responder) responder->reject(error);
            return;
        }
        transfer.error = std::move(error);
        if (transfer.easy != nullptr) detach(transfer);
        if (transfer.pending_read) deliver(transfer);
        flush(transfer);
    }

    void on_done(Transfer& transfer, CURLcode code) {
        if (code != CURLE_OK) {
            std::string text = transfer.error_buffer[0] != '\0' ? std::string(transfer.error_buffer)
                                                                : std::string(curl_easy_strerror(code));
            fail(transfer, std::move(text));
            return;
        }
        if (transfer.following) {
            follow(transfer);
            return;
        }
        transfer.finished = true;
        detach(transfer);
        if (!transfer.head_ready) {
            fail(transfer, "the server sent no answer");
            return;
        }
        if (transfer.pending_read) deliver(transfer);
        flush(transfer);
    }

    void follow(Transfer& transfer) {
        const long status = transfer.status;
        const std::string location = transfer.location;
        detach(transfer);
        if (++transfer.hops > limits.max_redirects) {
            fail(transfer, "too many redirects");
            return;
        }
        auto target = resolve_redirect(transfer.request.url, location);
        if (!target) {
            fail(transfer, "invalid redirect location: " + target.error());
            return;
        }
        if (transfer.hop_check) {
            if (auto admitted = transfer.hop_check(*target); !admitted) {
                fail(transfer, admitted.error());
                return;
            }
        }
        HttpFetchRequest& request = transfer.request;
        request.url = std::move(*target);
        const bool to_get = (status == 303 && request.method != "HEAD") ||
                            ((status == 301 || status == 302) && request.method == "POST");
        if (to_get) {
            request.method = "GET";
            request.body.clear();
            std::erase_if(request.headers, [](const auto& header) {
                const std::string key = lower(header.first);
                return key == "content-type" || key == "content-encoding" || key == "content-language" ||
                       key == "content-location";
            });
        }
        if (!start(transfer)) fail(transfer, "could not start the request");
    }

    // ----- page commands (worker thread) -------------------------------------------------------

    void do_send(std::uint64_t rid, std::shared_ptr<Responder> responder) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr) return responder->reject(unknown(rid));
        if (transfer->started) return responder->reject(fmt::format("request {} was already sent", rid));
        if (transfer->request.body_follows)
            return responder->reject(fmt::format("request {} has not received its body yet", rid));
        transfer->started = true;
        transfer->pending_send = std::move(responder);
        if (!start(*transfer)) fail(*transfer, "could not start the request");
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
        deliver(*transfer);
        // Reading made room: let a paused transfer go on (libcurl may call on_body from here).
        transfer = find(rid);
        if (transfer != nullptr && transfer->paused && transfer->easy != nullptr &&
            transfer->buffered() < limits.buffer_limit) {
            transfer->paused = false;
            curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
        }
    }

    void do_attach(std::uint64_t rid, int fd, std::shared_ptr<BodyOutcome> outcome) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr) {
            outcome->failed.store(true);
            ::close(fd);
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        transfer->sink = fd;
        transfer->sink_outcome = std::move(outcome);
        if (transfer->pending_read) {
            auto reader = std::move(transfer->pending_read);
            reader->reject(fmt::format("request {} streams its body to the page", rid));
        }
        flush(*transfer);
    }

    void do_take_body(std::uint64_t rid, std::vector<std::uint8_t> body) {
        Transfer* transfer = find(rid);
        if (transfer == nullptr) return;
        transfer->request.body = std::move(body);
        transfer->request.body_follows = false;
    }

    // Checks and marks a ticket under its lock: the page's own window, its token, the body still there.
    bool claim(const std::string& window_label, std::uint64_t rid, std::string_view token, bool response) {
        std::lock_guard lock(ticket_mutex);
        auto it = tickets.find(rid);
        if (it == tickets.end() || it->second.window_label != window_label ||
            !wire::same_secret(token, it->second.token))
            return false;
        Ticket& ticket = it->second;
        if (response) {
            if (ticket.response_taken) return false;
            ticket.response_taken = true;
        } else {
            if (!ticket.awaits_request_body) return false;
            ticket.awaits_request_body = false;
        }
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
};

HttpEngine::HttpEngine(Limits limits) : m_impl(std::make_unique<Impl>(*this, limits)) {}

HttpEngine::~HttpEngine() = default;

HttpEngine::Created HttpEngine::create(HttpFetchRequest request, HopCheck hop_check) {
    const std::uint64_t rid = m_impl->next_rid.fetch_add(1);
    Created created{rid, make_body_token()};
    {
        std::lock_guard lock(m_impl->ticket_mutex);
        m_impl->tickets[rid] = Ticket{request.window_label, created.token, false, request.body_follows};
    }
    m_live.fetch_add(1);
    auto transfer = std::make_shared<Transfer>();
    transfer->rid = rid;
    transfer->request = std::move(request);
    transfer->hop_check = std::move(hop_check);
    transfer->owner = m_impl.get();
    m_impl->post([impl = m_impl.get(), rid, transfer = std::move(transfer)]() mutable {
        impl->transfers.emplace(rid, std::move(transfer));
    });
    return created;
}

bool HttpEngine::open_response(const std::string& window_label, std::uint64_t rid, std::string_view token,
                               int fd, std::shared_ptr<BodyOutcome> outcome) {
    if (!m_impl->claim(window_label, rid, token, true)) return false;
    m_impl->post([impl = m_impl.get(), rid, fd, outcome = std::move(outcome)]() mutable {
        impl->do_attach(rid, fd, std::move(outcome));
    });
    return true;
}

bool HttpEngine::take_request_body(const std::string& window_label, std::uint64_t rid, std::string_view token,
                                   std::vector<std::uint8_t> body) {
    if (!m_impl->claim(window_label, rid, token, false)) return false;
    m_impl->post([impl = m_impl.get(), rid, body = std::move(body)]() mutable {
        impl->do_take_body(rid, std::move(body));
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
