/*
 * Fetches an answer through libcurl and hands it to a coroutine piece by piece. Transfer events
 * record the head, the end and any error in a shared state, then wake the coroutine, which checks
 * that state again before waiting further. Body bytes stay in the transfer until they are asked
 * for, so a slow reader can make it pause. `start` must succeed before `next` is called, and
 * `next` must not follow `finish`. The policy functions set the rules and limits such a transfer
 * runs under.
 */
#include "vnc_proxy/relay_forward.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
using common::net::CurlTransfer;

namespace {

// What the libcurl events leave for the request's coroutine, which waits on a timer that never
// expires and is woken by cancelling it.
struct Shared {
    explicit Shared(const asio::any_io_executor& executor)
        : wake(executor, asio::steady_timer::time_point::max()) {}
    // A cancel with nobody waiting leaves no trace, so waiters test the flags first and wait only
    // if nothing has changed.
    asio::steady_timer wake;
    // Not owned: the caller's head must stay alive while events can still fill it.
    AnswerHead* head = nullptr;
    bool head_request = false;
    bool head_ready = false;
    bool ended = false;
    std::optional<std::string> error;
    bool head_received = false;
    bool malformed_status = false;

    void notify() { wake.cancel(); }
};

class CurlAnswer final : public AnswerSource {
  public:
    CurlAnswer(common::net::CurlDriver& driver, const common::net::CurlPolicy& policy,
               common::net::CurlRequest request, AnswerHead& head, bool head_request)
        : m_driver(driver),
          m_policy(policy),
          m_request(std::move(request)),
          m_shared(std::make_shared<Shared>(driver.executor())) {
        m_shared->head = &head;
        m_shared->head_request = head_request;
    }

    ~CurlAnswer() override { finish(false); }

    asio::awaitable<std::optional<ForwardError>> start() override {
        CurlTransfer::Events events;
        events.on_head = [shared = m_shared](const common::net::CurlHead& received) {
            // No wake is needed on refusal: `start` goes on waiting until the end event, then
            // reports the bad status instead of the transfer's own error.
            if (!is_passable_status(received.status)) {
                shared->malformed_status = true;
                return false;
            }
            shared->head->start(static_cast<unsigned>(received.status), shared->head_request);
            for (const auto& [name, value] : received.headers) shared->head->line(name, value);
            shared->head_ready = true;
            shared->notify();
            return true;
        };
        events.on_body = [shared = m_shared] {
            shared->notify();
            return true;
        };
        events.on_end = [shared = m_shared](const common::net::CurlEnd& end) {
            shared->ended = true;
            shared->error = end.error;
            shared->head_received = end.head_received;
            shared->notify();
        };
        // The request is moved away here, so `start` can run only once.
        m_transfer = m_driver.start(std::move(m_request), m_policy, std::move(events));
        while (!m_shared->head_ready && !m_shared->ended) co_await wait();
        // Tested before the failures, since a short answer may have its head and its end by now.
        // An error that came after the head is left for `next` to report.
        if (m_shared->head_ready) co_return std::nullopt;
        if (m_shared->malformed_status)
            co_return ForwardError{ForwardError::Stage::send, std::string(k_malformed_status)};
        co_return ForwardError{
            m_shared->head_received ? ForwardError::Stage::body : ForwardError::Stage::send,
            m_shared->error.value_or("the server sent no answer")};
    }

    asio::awaitable<AnswerPiece> next() override {
        for (;;) {
            // Buffered bytes go out before the end is looked at, so what arrived ahead of an error
            // or the end is still delivered. `m_piece` keeps them until a later call replaces
            // them.
            if (!m_transfer->buffered().empty()) {
                m_piece = m_transfer->take();
                co_return AnswerPiece{m_piece, false, std::nullopt};
            }
            if (m_shared->ended) {
                if (m_shared->error) co_return AnswerPiece{{}, false, m_shared->error};
                co_return AnswerPiece{{}, true, std::nullopt};
            }
            co_await wait();
        }
    }

    // Cancels only a transfer still running. Dropping the pointer makes a repeated call harmless,
    // as when the destructor follows an explicit finish.
    void finish(bool) override {
        if (m_transfer && !m_transfer->ended()) m_transfer->cancel();
        m_transfer.reset();
    }

  private:
    // Being cancelled is the normal way to wake, so the error is taken as a value and ignored
    // rather than thrown.
    asio::awaitable<void> wait() {
        m_shared->wake.expires_at(asio::steady_timer::time_point::max());
        (void)co_await m_shared->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    // The driver and the policy are held by reference and must outlive this object.
    common::net::CurlDriver& m_driver;
    const common::net::CurlPolicy& m_policy;
    common::net::CurlRequest m_request;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<CurlTransfer> m_transfer;
    std::string m_piece;
};

}  // namespace

common::net::CurlPolicy relay_policy(const std::string& extra_ca_pem) {
    common::net::CurlPolicy policy;
    policy.protocols = "http,https";
    policy.max_redirects = 10;
    policy.keep_credentials_on_origin = true;
    policy.exact_headers = true;
    // The body goes to the browser exactly as the target encoded it.
    policy.raw_body = true;
    policy.max_connection_age_s = 90;
    policy.extra_ca_pem = extra_ca_pem;
    return policy;
}

// Works on its own copy, so the policy passed in can serve as a base for other limits.
common::net::CurlPolicy bounded_policy(common::net::CurlPolicy policy, const RelayLimits& limits) {
    policy.head_timeout = limits.upstream_head_timeout;
    policy.idle_timeout = limits.upstream_idle_timeout;
    // The transfer pauses while the browser has not taken what arrived.
    policy.buffer_limit = limits.answer_held_whole;
    return policy;
}

std::unique_ptr<AnswerSource> curl_answer(common::net::CurlDriver& driver,
                                          const common::net::CurlPolicy& policy,
                                          common::net::CurlRequest request, AnswerHead& head,
                                          bool head_request) {
    return std::make_unique<CurlAnswer>(driver, policy, std::move(request), head, head_request);
}

}  // namespace tarnwick::vnc_proxy
