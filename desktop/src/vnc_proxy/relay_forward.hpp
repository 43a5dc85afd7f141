#pragma once
/// The relay's requests through the shared libcurl driver of the connection's lane: https
/// origins, origins behind a proxy, and the rest of a redirect chain. Connections to the remote
/// origin are pooled per lane and no request changes threads; the answer's body streams through
/// a bounded buffer.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/net/curl_driver.hpp"
#include "vnc_proxy/answer_source.hpp"
#include "vnc_proxy/relay_limits.hpp"

namespace tarnwick::vnc_proxy {

/// The relay's rules for its transfers: http and https only, redirects followed hop by hop with
/// credentials kept to the target's origin, the caller's headers exactly, bodies undecoded.
/// `extra_ca_pem` adds a trust anchor beside the system's (tests only).
common::net::CurlPolicy relay_policy(const std::string& extra_ca_pem);

/// `policy` with the relay's limits on waits and buffered bytes.
common::net::CurlPolicy bounded_policy(common::net::CurlPolicy policy, const RelayLimits& limits);

/// An answer through `driver`; the coroutines must run on the driver's executor.
std::unique_ptr<AnswerSource> curl_answer(common::net::CurlDriver& driver,
                                          const common::net::CurlPolicy& policy,
                                          common::net::CurlRequest request, AnswerHead& head,
                                          bool head_request);

}  // namespace tarnwick::vnc_proxy
