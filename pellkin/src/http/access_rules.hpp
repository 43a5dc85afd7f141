#pragma once
/// Who may talk to the service: the host-name check and the cross-origin layer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace pellkin::http {

class AccessRules {
  public:
    explicit AccessRules(std::vector<std::string> allowed_origins);

    /// The address the server listens on; a specific one is also a valid host name.
    void set_listen_address(std::string address);

    /// The answer that ends a request before routing (a refusal or a preflight answer), if any.
    /// Needs only the request line and headers.
    std::optional<Response> screen(const Request& request) const;

    /// Adds the allow headers to the answer of an admitted request that carries `Origin`.
    void decorate(const Request& request, Response& response) const;

    /// Routes that only inform; every other path drives or watches the desktop.
    static bool is_information_path(std::string_view path);

    /// Whether the `Host` value names this service (loopback or the specific listening address).
    bool host_allowed(std::optional<std::string_view> host) const;

  private:
    bool origin_admitted(std::string_view origin, std::string_view path) const;
    void add_allow_headers(std::string_view origin, Response& response) const;

    std::vector<std::string> m_allowed_origins;
    std::string m_listen_host;  ///< lower-cased, bracketed when IPv6; empty when listening everywhere
};

}  // namespace pellkin::http
