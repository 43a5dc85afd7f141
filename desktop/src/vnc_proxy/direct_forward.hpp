#pragma once
/// The relay's plain forwarding: the parsed request written as it is (less the lines the relay
/// owns) on a kept-alive connection to a plain http origin, and the answer read with a parser
/// that writes the browser's head as the lines arrive. No libcurl round trip, no header map
/// built twice, no copy of a body with a length. A redirect answer hands the rest of the chain
/// to the libcurl driver, which knows the other schemes and proxies.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/net/curl_driver.hpp"
#include "vnc_proxy/answer_source.hpp"
#include "vnc_proxy/body_blocks.hpp"
#include "vnc_proxy/relay_limits.hpp"

namespace tarnwick::vnc_proxy {

/// The kept-alive connection to a plain origin that serves the requests of one browser
/// connection, one after another. It is never handed to another browser connection: bytes an
/// origin sends beyond an answer can meet only the later requests of the connection they came
/// on, and the checks before each reuse close a connection that holds any.
class OriginLink {
  public:
    explicit OriginLink(boost::asio::any_io_executor executor);
    ~OriginLink();
    OriginLink(const OriginLink&) = delete;
    OriginLink& operator=(const OriginLink&) = delete;

    struct Connection;
    /// The kept connection to `authority` when it may carry another request, or null.
    std::unique_ptr<Connection> take(std::string_view authority);
    /// Keeps `connection` for the next request.
    void give(std::unique_ptr<Connection> connection);
    /// Closes the kept connection, if any (the browser connection leaves HTTP).
    void drop();
    const boost::asio::any_io_executor& executor() const { return m_executor; }

  private:
    boost::asio::any_io_executor m_executor;
    std::unique_ptr<Connection> m_kept;
};

/// Header lines as views, in their order.
using LineViews = std::vector<std::pair<std::string_view, std::string_view>>;

/// One request for the target, as the relay sends it.
struct ForwardRequest {
    std::string_view method;
    /// The origin followed by the path and query.
    std::string url;
    /// "host[:port]" of a plain http origin.
    std::string_view authority;
    std::string_view path_and_query;
    /// The lines to send, the relay's own included, with no `host`.
    const LineViews* lines = nullptr;
    /// The browser sent a length line of its own.
    bool has_length = false;
    BodyBlocks* body = nullptr;
    bool head_request = false;
};

/// Whether the relay's own forwarding serves `origin`: plain http with no proxy to go through.
bool direct_forwarding_serves(std::string_view origin);

/// The libcurl request for `request` (its lines and body copied).
common::net::CurlRequest curl_request(const ForwardRequest& request);

/// An answer over the connection of `link`; a redirect goes on through `driver` under `policy`.
std::unique_ptr<AnswerSource> direct_answer(OriginLink& link, common::net::CurlDriver& driver,
                                            const common::net::CurlPolicy& policy, const RelayLimits& limits,
                                            const ForwardRequest& request, AnswerHead& head);

}  // namespace tarnwick::vnc_proxy
