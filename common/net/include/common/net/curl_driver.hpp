#pragma once
/// The one libcurl multi driver: its sockets and timers are Asio descriptors and timers on the
/// executor it is given (a strand of the shell's runtime, or a caller's own context), so it has
/// no thread of its own. Every call and every event happens on that executor.
///
/// Each caller states its policy per transfer: which schemes and redirect hops are admitted,
/// whether headers are sent exactly as given, how the body is decoded, the time limits, and
/// how many body bytes may wait before the transfer pauses.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <tl/expected.hpp>

namespace common::net {

/// Header lines in their order, names in the spelling they came with.
using CurlHeaders = std::vector<std::pair<std::string, std::string>>;

/// How one caller's transfers behave; zero for a limit means "no limit".
struct CurlPolicy {
    /// Schemes the first URL and every redirect target may use, as libcurl names them.
    std::string protocols = "http,https";
    /// The refusal when a URL has another scheme.
    std::string scheme_refusal = "only http and https URLs are allowed";
    /// The refusal when a redirect leads to another scheme; empty: libcurl's own.
    std::string redirect_scheme_refusal = "redirect to a scheme other than http or https";

    bool follow_redirects = true;
    int max_redirects = 10;
    std::string too_many_redirects = "Maximum (10) redirects followed";
    /// Checks every redirect target before any connection to it: the refusal text, or nullopt.
    std::function<std::optional<std::string>(const std::string& url)> hop_check;
    /// Credentials (Authorization, Cookie, Proxy-Authorization) stay with the first URL's origin.
    bool keep_credentials_on_origin = true;

    /// Send the caller's headers only: none of libcurl's own Accept, Expect or Content-Type.
    bool exact_headers = false;
    /// Ask for compressed bodies and decode them (adds Accept-Encoding).
    bool accept_encoding = false;
    /// Hand the body on exactly as the server encoded it.
    bool raw_body = false;
    /// Keep the final head's bytes as received (`CurlHead::raw`).
    bool raw_head = false;

    std::optional<std::string> proxy;  ///< empty text: no proxy; unset: the environment's
    /// Hops to a loopback host (127.*, localhost, [::1]) never go through a proxy.
    bool loopback_without_proxy = false;
    std::string ca_file;            ///< trust anchors in PEM instead of the system's
    std::string extra_ca_pem;       ///< a trust anchor beside the system's
    long max_connection_age_s = 0;  ///< a pooled connection older than this is not reused

    std::chrono::milliseconds timeout{0};          ///< the whole transfer (libcurl's own limit)
    std::chrono::milliseconds connect_timeout{0};  ///< connection set-up
    std::chrono::milliseconds head_timeout{0};     ///< from the start until the final head
    std::chrono::milliseconds body_timeout{0};     ///< from the final head until the body's end
    std::chrono::milliseconds idle_timeout{0};     ///< longest wait for the next received byte

    /// Body bytes held before the transfer pauses until the caller takes some (0: no bound).
    std::size_t buffer_limit = 0;
};

struct CurlRequest {
    std::string method = "GET";
    std::string url;
    CurlHeaders headers;
    std::string body;
    /// On a connection of its own, never one the pool kept: libcurl sends a request again by
    /// itself when a kept connection turns out to have ended, which a request that must not be
    /// repeated may not meet.
    bool fresh_connection = false;
};

/// The final answer's head.
struct CurlHead {
    long status = 0;
    std::string reason;
    CurlHeaders headers;
    std::string url;  ///< of the hop that answered
    int redirects = 0;
    std::string raw;  ///< with `raw_head` only
};

/// How a transfer ended: nullopt when the whole body arrived, else why not.
struct CurlEnd {
    std::optional<std::string> error;
    bool head_received = false;
};

class CurlDriver;

/// One transfer. Its events come on the driver's executor until it has ended or is cancelled.
class CurlTransfer {
  public:
    struct Events {
        /// The final head; false aborts the transfer.
        std::function<bool(const CurlHead&)> on_head;
        /// New body bytes wait in `buffered()`; false aborts the transfer.
        std::function<bool()> on_body;
        /// Exactly once, after the last byte or the failure; not after `cancel`.
        std::function<void(const CurlEnd&)> on_end;
    };

    /// Bytes received and not yet taken.
    std::string_view buffered() const;
    /// Takes up to `count` buffered bytes; a transfer paused on a full buffer goes on.
    std::string take(std::size_t count = static_cast<std::size_t>(-1));
    /// Drops up to `count` buffered bytes the caller has used in place, with `take`'s resume.
    void consume(std::size_t count);
    /// Drops the transfer and its connection; no event follows.
    void cancel();
    bool ended() const;

    struct State;
    explicit CurlTransfer(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  private:
    void resume_with_room();
    std::shared_ptr<State> m_state;
};

class CurlDriver : public std::enable_shared_from_this<CurlDriver> {
  public:
    /// A driver whose sockets and timers live on `executor`, which must not run two handlers at
    /// once (a strand, or a context run by one thread).
    static std::shared_ptr<CurlDriver> create(boost::asio::any_io_executor executor);
    ~CurlDriver();
    CurlDriver(const CurlDriver&) = delete;
    CurlDriver& operator=(const CurlDriver&) = delete;

    const boost::asio::any_io_executor& executor() const { return m_executor; }

    /// Starts a transfer (call on the executor). A refused URL ends it at once, through `on_end`
    /// posted to the executor.
    std::shared_ptr<CurlTransfer> start(CurlRequest request, const CurlPolicy& policy,
                                        CurlTransfer::Events events);

    /// Cancels every transfer still running (the driver's owner is going away).
    void cancel_all();

    struct Impl;

  private:
    friend class CurlTransfer;
    explicit CurlDriver(boost::asio::any_io_executor executor);
    boost::asio::any_io_executor m_executor;
    std::unique_ptr<Impl> m_impl;
};

/// Scheme, host and effective port of `url` ("http://host:80"), lower case; empty when it does
/// not parse. Credentials follow a redirect only while this stays the first URL's.
std::string url_origin(const std::string& url);
/// Authorization, Cookie, Proxy-Authorization: the lines a redirect to another origin drops.
bool is_credential_line(std::string_view name);
/// The lines describing a request body, dropped when a redirect turns the request into a GET.
bool is_body_line(std::string_view name);

/// Resolves a Location value against the URL it came from; the absolute URL, or why not.
tl::expected<std::string, std::string> resolve_location(const std::string& base, const std::string& location);

}  // namespace common::net
