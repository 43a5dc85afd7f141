#pragma once
/// The scriptable loopback server of tools/test-server, run as a real child process.

#include <sys/types.h>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

/// A self-signed certificate and key for 127.0.0.1, made with the openssl command.
struct TestCertificate {
    std::filesystem::path cert;
    std::filesystem::path key;
};
TestCertificate make_test_certificate(const std::filesystem::path& folder);

class TestServer {
  public:
    /// Starts the server with `routes` (see the server's header comment); TLS when a certificate is given.
    TestServer(const std::filesystem::path& folder, const nlohmann::json& routes,
               const TestCertificate* tls = nullptr);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return m_port; }
    /// "http(s)://127.0.0.1:{port}{path}".
    std::string url(const std::string& path) const;
    /// Every logged event of the given kind ("connection", "request", "tcp").
    std::vector<nlohmann::json> events(const std::string& kind) const;

  private:
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_tls = false;
    std::filesystem::path m_log;
};

}  // namespace test_support
