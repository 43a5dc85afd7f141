/*
 * The start, token and stop commands act on one optional handle behind the state's lock. The
 * handle's text cells are also passed to the server's context, so replacing a text reaches the
 * running server without a restart. Commands that create or clear the handle take the lock
 * exclusively; the others share it, since each cell has a lock of its own.
 */
#include "vnc_proxy/vnc_proxy_state.hpp"

#include <mutex>

#include <fmt/format.h>

#include "sidecar/loopback_port.hpp"
#include "vnc_proxy/console.hpp"
#include "vnc_proxy/relay_rules.hpp"

namespace tarnwick::vnc_proxy {

namespace {

std::string base_url(std::uint16_t port) {
    return fmt::format("http://127.0.0.1:{}", port);
}

}  // namespace

VncProxyState::VncProxyState(boost::asio::io_context& io, RelayOptions options)
    : m_io(io), m_options(std::move(options)) {}

VncProxyState::~VncProxyState() = default;

bool VncProxyState::running() const {
    std::shared_lock guard(m_lock);
    return m_handle.has_value();
}

common::result<std::uint16_t> bind_free_port() {
    auto port = sidecar::choose_loopback_port();
    if (port) return *port;
    switch (port.error()) {
        case sidecar::LoopbackPortFailure::bind:
            return common::fail("无法绑定空闲端口");
        case sidecar::LoopbackPortFailure::local_address:
            break;
    }
    return common::fail("无法获取本地地址");
}

common::result<std::string> start_vnc_proxy(VncProxyState& state, const std::string& target_origin,
                                            const std::string& token, const std::string& device_id) {
    // Held for the whole start, so two starts at once cannot both find no handle and launch two
    // servers; the second finds the first one's handle and re-targets it.
    std::unique_lock guard(state.m_lock);
    // Every relayed request carries the user's token to this origin: accept only a plain web origin.
    if (!is_http_origin(target_origin)) return common::fail(fmt::format("无效的目标地址: {}", target_origin));

    // Only the three texts change. The server and its port stay, so the URL handed out earlier
    // remains valid.
    if (state.m_handle) {
        VncProxyHandle& handle = *state.m_handle;
        handle.target_origin.replace(target_origin);
        handle.auth_token.replace(token);
        handle.device_id.replace(device_id);
        std::string url = base_url(handle.port);
        print_lifecycle_line(fmt::format("复用已有代理: {}", url));
        return url;
    }

    auto port = bind_free_port();
    if (!port) return common::fail(port.error());
    VncProxyHandle handle;
    handle.target_origin = SharedTextCell(target_origin);
    handle.auth_token = SharedTextCell(token);
    handle.device_id = SharedTextCell(device_id);
    ProxyContext context{handle.target_origin, handle.auth_token, handle.device_id};
    auto shutdown = start_proxy_server(
        state.m_io, *port, context, state.m_options.extra_ca_pem, state.m_options.limits,
        state.m_options.lanes ? state.m_options.lanes() : std::vector<boost::asio::io_context*>{},
        state.m_options.relay_limits);
    // Nothing has been stored in the state yet, so a failed start leaves it without a handle and
    // can be repeated.
    if (!shutdown) return common::fail(shutdown.error());
    handle.shutdown_tx = std::move(*shutdown);
    handle.port = *port;
    print_lifecycle_line(fmt::format("代理已启动: http://127.0.0.1:{}", *port));
    std::string url = base_url(*port);
    state.m_handle = std::move(handle);
    return url;
}

common::status update_vnc_proxy_token(VncProxyState& state, const std::string& token) {
    // Sharing is enough here: the handle itself does not change, and start and stop are still kept
    // out while its cell is replaced.
    std::shared_lock guard(state.m_lock);
    if (!state.m_handle) return common::fail("代理未运行");
    state.m_handle->auth_token.replace(token);
    print_lifecycle_line("Token 已更新");
    return {};
}

void stop_vnc_proxy(VncProxyState& state) {
    std::unique_lock guard(state.m_lock);
    std::optional<VncProxyHandle> handle = std::move(state.m_handle);
    // Moving from an optional leaves it engaged with a moved-from value, so without this reset
    // `running()` would still answer true.
    state.m_handle.reset();
    if (!handle) return;
    // The server may have ended already; the signal is then simply not delivered.
    (void)handle->shutdown_tx.send();
    print_lifecycle_line("代理已停止");
    handle.reset();
}

}  // namespace tarnwick::vnc_proxy
