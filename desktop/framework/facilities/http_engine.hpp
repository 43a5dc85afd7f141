#pragma once
/// The native side of the page's HTTP requests, on the shared libcurl driver: every request lives
/// on one strand of the executor the engine is given, with streamed bodies under a bounded buffer,
/// redirects checked hop by hop, cancellation.
///
/// A response body goes to the page through a pipe the web view reads (`open_response`): the
/// transfer writes into it as the body arrives and pauses while the pipe and the buffer are full.
/// The web view empties the pipe into its own memory whether or not the page reads, so for a page
/// that notes its reads (`notes_reads`) what the pipe takes is bounded by what the page has read
/// (`note_read`), not by the pipe alone.
/// Each request has a random token; its body is handed out once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/result.hpp"
#include "framework/facilities/url_scope.hpp"
#include "framework/facility.hpp"
#include "framework/ipc.hpp"

namespace framework {

/// A request as the page described it, with its URL already normalised and admitted.
struct HttpFetchRequest {
    std::string window_label;
    std::string method = "GET";
    NormalizedUrl url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
    /// The page tells how much of a streamed body it has read (`note_read`): the pipe then takes at
    /// most `Limits::unread_limit` beyond that. Without, the pipe alone paces the transfer.
    bool notes_reads = false;
};

/// Admits or refuses a redirect target; the error text is the refusal the page sees.
using HopCheck = std::function<common::status(const NormalizedUrl& url)>;

class HttpEngine {
  public:
    struct Limits {
        std::size_t buffer_limit = std::size_t{1}
                                   << 20;          ///< bytes held per request before the transfer pauses
        std::size_t chunk = std::size_t{1} << 20;  ///< most bytes one read answers
        /// Most bytes of a streamed body handed to the pipe and not yet read by a page that notes
        /// its reads.
        std::size_t unread_limit = std::size_t{8} << 20;
        int max_redirects = 20;
    };

    /// An engine on `executor` (the shell's runtime): its requests share one strand of it, which
    /// must keep running while the engine lives.
    HttpEngine(Limits limits, boost::asio::any_io_executor executor);
    /// An engine with a context of its own, run by one thread started with the first request.
    explicit HttpEngine(Limits limits);
    HttpEngine() : HttpEngine(Limits{}) {}
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    /// A registered request: its id and the token that names its bodies.
    struct Created {
        std::uint64_t rid = 0;
        std::string token;
    };

    /// Registers a request; nothing is sent before `send`.
    Created create(HttpFetchRequest request, HopCheck hop_check);
    /// Hands the response body of `rid` to the write end `fd` of a pipe (taken over on true), once,
    /// to the window that made the request and only with its token.
    bool open_response(const std::string& window_label, std::uint64_t rid, std::string_view token, int fd,
                       std::shared_ptr<BodyOutcome> outcome);
    /// Starts the transfer; answers {status, statusText, url, headers, rid, redirected} once the final head
    /// is in.
    void send(std::uint64_t rid, std::shared_ptr<Responder> responder);
    /// Answers the next bytes as soon as any are there (binary JSON); an empty answer ends the body.
    /// For a body that was not handed to a pipe.
    void read_body(std::uint64_t rid, std::shared_ptr<Responder> responder);
    /// The page has read `read` bytes of the body it streams from the pipe, in all: the pipe may
    /// take up to `Limits::unread_limit` beyond that. Answers null; a report of more than the web
    /// view has taken from the pipe is refused, and the page's reports are believed no more.
    void note_read(std::uint64_t rid, std::uint64_t read, std::shared_ptr<Responder> responder);
    /// Drops the request (and its connection) at any stage; answers null.
    void cancel(std::uint64_t rid, std::shared_ptr<Responder> responder);
    /// Drops every request of a window whose page went away.
    void cancel_window(const std::string& window_label);

    /// The most body bytes any request held at once since start.
    std::size_t peak_buffered() const;
    /// Requests currently alive (created and not yet released).
    std::size_t live_requests() const;

  private:
    struct Impl;
    struct OwnContext;
    std::unique_ptr<OwnContext> m_own;  // only without a given executor
    std::shared_ptr<Impl> m_impl;
};

}  // namespace framework
