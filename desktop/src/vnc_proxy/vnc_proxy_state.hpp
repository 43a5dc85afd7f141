#pragma once
/// The relay's state: the running relay's handle behind the state's read-write lock, the context
/// its request path shares, and the three command bodies that start, re-key and stop it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/net/server_limits.hpp"
#include "common/result.hpp"
#include "vnc_proxy/proxy_context.hpp"
#include "vnc_proxy/proxy_server.hpp"

namespace boost::asio {
class io_context;
}

namespace tarnwick::vnc_proxy {

/// The record of the running relay.
struct VncProxyHandle {
    SharedTextCell target_origin;
    SharedTextCell auth_token;
    SharedTextCell device_id;
    ShutdownSender shutdown_tx;
    std::uint16_t port = 0;
};

/// Settings fixed when the relay library is constructed.
/// How many lanes the shell gives the relay: about one per core it may keep busy.
inline constexpr unsigned default_relay_lanes = 4;

struct RelayOptions {
    /// An extra PEM trust anchor for both outgoing clients; set by tests and the test host only.
    std::string extra_ca_pem;
    /// Time-outs and the connection count of the relay's server; tests shorten them.
    common::net::ServerLimits limits;
    /// Body sizes and the waits on the remote origin; tests shorten them.
    RelayLimits relay_limits;
    /// The contexts the relay's lanes run on (each run by one thread: a browser connection, its
    /// target connections and its driver then stay on one thread); unset: strands of `io`.
    std::function<std::vector<boost::asio::io_context*>()> lanes;
};

/// The managed state of the relay: at most one running relay, none at start-up.
class VncProxyState {
  public:
    /// The relay's servers and bridges run on `io` (the shell's asynchronous runtime).
    explicit VncProxyState(boost::asio::io_context& io, RelayOptions options = {});
    ~VncProxyState();
    VncProxyState(const VncProxyState&) = delete;
    VncProxyState& operator=(const VncProxyState&) = delete;

    /// Whether a relay is running (takes the shared lock).
    bool running() const;

  private:
    friend common::result<std::string> start_vnc_proxy(VncProxyState&, const std::string&, const std::string&,
                                                       const std::string&);
    friend common::status update_vnc_proxy_token(VncProxyState&, const std::string&);
    friend void stop_vnc_proxy(VncProxyState&);

    boost::asio::io_context& m_io;
    RelayOptions m_options;
    mutable std::shared_mutex m_lock;
    std::optional<VncProxyHandle> m_handle;
};

/// A free port on 127.0.0.1, or "无法绑定空闲端口" / "无法获取本地地址".
common::result<std::uint16_t> bind_free_port();

/// Starts the relay for `target_origin`, or re-targets the running one; answers the base URL.
common::result<std::string> start_vnc_proxy(VncProxyState& state, const std::string& target_origin,
                                            const std::string& token, const std::string& device_id);

/// Replaces the running relay's token; "代理未运行" when none runs.
common::status update_vnc_proxy_token(VncProxyState& state, const std::string& token);

/// Stops the running relay, if any, without waiting for its server to drain.
void stop_vnc_proxy(VncProxyState& state);

}  // namespace tarnwick::vnc_proxy
