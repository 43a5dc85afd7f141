#pragma once
/// The relay's outgoing HTTP requests, on the shared libcurl driver of the connection's strand:
/// connections to the remote origin are pooled per strand and no request changes threads.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "common/net/curl_driver.hpp"

namespace tarnwick::vnc_proxy {

/// Header lines in their order; names keep the spelling they arrived with.
using HeaderLines = std::vector<std::pair<std::string, std::string>>;

/// One request to send: the method as received, the full URL, the header lines and the whole body.
struct ForwardRequest {
    std::string method;
    std::string url;
    HeaderLines headers;
    std::string body;
};

/// The answer at the end of the redirect chain, with its body read whole and undecoded.
struct ForwardResponse {
    unsigned status = 0;
    HeaderLines headers;
    std::string body;
};

/// Why a forward failed: before the final answer's head arrived, or while reading its body.
struct ForwardError {
    enum class Stage { send, body };
    Stage stage = Stage::send;
    std::string description;
};

using ForwardOutcome = tl::expected<ForwardResponse, ForwardError>;

/// The relay's rules for its transfers: http and https only, redirects followed hop by hop with
/// credentials kept to the target's origin, the caller's headers exactly, bodies undecoded.
/// `extra_ca_pem` adds a trust anchor beside the system's (tests only).
common::net::CurlPolicy relay_policy(const std::string& extra_ca_pem);

/// Sends `request` through `driver`; the calling coroutine must run on the driver's executor.
boost::asio::awaitable<ForwardOutcome> forward(common::net::CurlDriver& driver,
                                               const common::net::CurlPolicy& policy, ForwardRequest request);

}  // namespace tarnwick::vnc_proxy
