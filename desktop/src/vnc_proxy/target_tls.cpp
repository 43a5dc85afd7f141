// The bridge's connection to a wss:// target, verified against the bridge's roots; its
// messages run in the unit of its own (target_tls_endpoint.cpp).
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "vnc_proxy/builtin_roots.hpp"
#include "vnc_proxy/target_handshake.hpp"
#include "vnc_proxy/tls_target_socket.hpp"

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Collects the trusted roots in one context: the built-in ones first, then the extra PEM text if
// it is given.
std::shared_ptr<asio::ssl::context> make_bridge_tls(const std::string& extra_ca_pem) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    // Without this mode a client handshake would go through whatever certificate the peer shows.
    context->set_verify_mode(asio::ssl::verify_peer);
    // The store still belongs to the context, so it is not freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(context->native_handle());
    auto add_all = [store](std::string_view pem) {
        // The BIO reads the text in place without copying it, so `pem` has to stay valid until
        // `BIO_free`.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (bio == nullptr) return;
        // One text may hold several certificates; the loop ends when no further one can be read.
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            // The store takes its own reference, so the one returned by the PEM reader is released
            // here.
            X509_free(cert);
        }
        BIO_free(bio);
    };
    add_all(builtin_root_certificates());
    if (!extra_ca_pem.empty()) add_all(extra_ca_pem);
    return context;
}

// The layers are brought up from the bottom: TCP, then TLS, then the WebSocket upgrade. The bearer
// token travels in the upgrade request, so it is sent only after the TLS handshake has succeeded.
asio::awaitable<TargetConnection> connect_tls_target(asio::any_io_executor executor,
                                                     const tcp::resolver::results_type& endpoints,
                                                     const TargetHandshake& handshake,
                                                     asio::ssl::context& tls, const std::string& host) {
    constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
    TlsTargetSocket target(executor, tls);
    auto [connect_error, endpoint] =
        co_await beast::get_lowest_layer(target).async_connect(endpoints, as_result);
    (void)endpoint;
    if (connect_error) co_return TargetConnection{nullptr, connect_error.message()};
    boost::system::error_code ignored;
    beast::get_lowest_layer(target).socket().set_option(tcp::no_delay(true), ignored);
    // Set before the handshake, because a trusted chain alone does not show that the certificate
    // was issued for `host`.
    target.next_layer().verify_peer_name(host);
    auto [tls_error] =
        co_await target.next_layer().async_handshake(common::net::TlsStream::Side::client, as_result);
    if (tls_error) co_return TargetConnection{nullptr, tls_error.message()};
    std::string failure;
    if (auto ec = co_await target_handshake(target, handshake, failure))
        co_return TargetConnection{nullptr, failure.empty() ? ec.message() : failure};
    co_return TargetConnection{tls_target_endpoint(std::move(target)), {}};
}

}  // namespace tarnwick::vnc_proxy
