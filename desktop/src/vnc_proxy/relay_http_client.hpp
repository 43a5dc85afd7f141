#pragma once
/// The relay's outgoing HTTP client: one libcurl multi handle driven on a thread of its own, so that
/// connections to the remote origin are pooled across the requests of the framed page.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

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

class RelayHttpClient {
public:
    /// Called once per request on the client's own thread; it must only hand the outcome on.
    using Completion = std::function<void(ForwardOutcome)>;

    /// Builds the multi handle and starts its thread. `extra_ca_pem` adds a trust anchor beside the
    /// system's bundle (used by tests only). Null when the handle or the thread cannot be made.
    static std::shared_ptr<RelayHttpClient> create(std::string extra_ca_pem = {});
    ~RelayHttpClient();
    RelayHttpClient(const RelayHttpClient&) = delete;
    RelayHttpClient& operator=(const RelayHttpClient&) = delete;

    /// Queues one request; `done` gets the outcome exactly once.
    void submit(ForwardRequest request, Completion done);

    struct Impl;

private:
    explicit RelayHttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tarnwick::vnc_proxy
