#pragma once
// Shared set-up of the relay tests: a real runtime, a real origin (HTTP and HTTPS with a CA made
// for the run), the relay library, and a capture of the process's standard output and error.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async_runtime.hpp"
#include "common/text.hpp"
#include "origin_server.hpp"
#include "test_clients.hpp"
#include "vnc_proxy/vnc_proxy_state.hpp"

namespace relay_test {

namespace fs = std::filesystem;
using namespace tarnwick;

/// Distinctive texts that must never appear in a console line.
inline const std::string k_token = "tok-5b1f9e77-never-printed";
inline const std::string k_device = "device-9c2e";

struct Certificates {
    std::string ca_pem;
    std::string leaf_pem;
    std::string key_pem;
    /// A second CA that signed nothing the origin serves.
    std::string other_ca_pem;
};

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A CA and a leaf for localhost and 127.0.0.1, made with the openssl program once per run.
inline const Certificates& certificates() {
    static const Certificates made = [] {
        Certificates out;
        fs::path dir = fs::temp_directory_path() / ("relay-certs-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "leaf.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                           "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        std::string d = dir.string();
        std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::string script =
            "cd '" + d +
            "' && "
            "openssl req -x509" +
            ec +
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Relay Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
            "openssl req -x509" +
            ec +
            " -keyout other.key -out other.pem -days 2 -subj '/CN=Other CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
            "openssl req" +
            ec +
            " -keyout leaf.key -out leaf.csr -subj /CN=localhost && "
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2"
            " -extfile leaf.ext";
        script += " >/dev/null 2>&1";
        if (std::system(script.c_str()) != 0) return out;
        out.ca_pem = read_text(dir / "ca.pem");
        out.leaf_pem = read_text(dir / "leaf.pem");
        out.key_pem = read_text(dir / "leaf.key");
        out.other_ca_pem = read_text(dir / "other.pem");
        fs::remove_all(dir);
        return out;
    }();
    return made;
}

/// Redirects file descriptors 1 and 2 into files while it lives; what was captured is written to
/// the real streams again at the end, so test failures stay visible.
class OutputCapture {
  public:
    OutputCapture() {
        std::fflush(stdout);
        std::fflush(stderr);
        m_dir = fs::temp_directory_path() / ("relay-capture-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(m_dir);
        m_saved_out = ::dup(1);
        m_saved_err = ::dup(2);
        int out = ::open((m_dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open((m_dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(out);
        ::close(err);
    }
    ~OutputCapture() {
        std::fflush(stdout);
        std::fflush(stderr);
        std::string out_text = out();
        std::string err_text = err();
        ::dup2(m_saved_out, 1);
        ::dup2(m_saved_err, 2);
        ::close(m_saved_out);
        ::close(m_saved_err);
        std::fwrite(out_text.data(), 1, out_text.size(), stdout);
        std::fwrite(err_text.data(), 1, err_text.size(), stderr);
        std::fflush(stdout);
        std::fflush(stderr);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string out() const {
        std::fflush(stdout);
        return read_text(m_dir / "out");
    }
    std::string err() const {
        std::fflush(stderr);
        return read_text(m_dir / "err");
    }

  private:
    fs::path m_dir;
    int m_saved_out = -1;
    int m_saved_err = -1;
};

/// How many lines of `text` equal `line`.
inline int count_lines(const std::string& text, const std::string& line) {
    int n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
    return n;
}

/// Retries `condition` a bounded number of times; for effects that arrive on other threads.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

/// Everything the relay writes on a connection until it closes it, or nothing after a long wait.
inline std::optional<std::string> until_closed(std::uint16_t port, const std::string& bytes) {
    auto exchange =
        std::async(std::launch::async, [=] { return relay_origin::raw_exchange(port, bytes, true); });
    if (exchange.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return exchange.get();
}

inline std::uint16_t port_of(const std::string& base_url) {
    return static_cast<std::uint16_t>(std::stoi(base_url.substr(base_url.rfind(':') + 1)));
}

class RelayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Loopback forwarding must not go through a proxy of the machine.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY", "HTTP_PROXY"}) {
            ::unsetenv(name);
        }
        ASSERT_FALSE(certificates().ca_pem.empty()) << "openssl could not make the test certificates";
    }

    void SetUp() override {
        m_capture = std::make_unique<OutputCapture>();
        m_runtime = std::make_unique<base::AsyncRuntime>(4);
        m_origin = relay_origin::OriginServer::start({certificates().leaf_pem, certificates().key_pem, 2});
        ASSERT_TRUE(m_origin);
        vnc_proxy::RelayOptions options{certificates().ca_pem};
        // As in the shell: the relay's connections on lanes of the runtime.
        options.lanes = [runtime = m_runtime.get()] { return runtime->lanes(2); };
        m_state = std::make_unique<vnc_proxy::VncProxyState>(m_runtime->io(), std::move(options));
    }

    void TearDown() override {
        if (m_state) vnc_proxy::stop_vnc_proxy(*m_state);
        m_state.reset();
        m_runtime.reset();
        m_origin.reset();
        std::string out = m_capture->out();
        std::string err = m_capture->err();
        EXPECT_EQ(out.find(k_token), std::string::npos) << "the token reached standard output";
        EXPECT_EQ(err.find(k_token), std::string::npos) << "the token reached standard error";
        m_capture.reset();
    }

    std::string origin_http() const { return "http://127.0.0.1:" + std::to_string(m_origin->http_port()); }
    std::string origin_https() const { return "https://localhost:" + std::to_string(m_origin->https_port()); }

    /// Starts the relay for the plain origin with the distinctive token; answers the relay's port.
    std::uint16_t start_relay(const std::string& token = k_token, const std::string& device = k_device) {
        auto url = vnc_proxy::start_vnc_proxy(*m_state, origin_http(), token, device);
        EXPECT_TRUE(url) << (url ? "" : url.error());
        return url ? port_of(*url) : 0;
    }

    /// The request record /echo answered through the relay.
    nlohmann::json echo_through(std::uint16_t port, relay_origin::HttpCall call) {
        auto reply = relay_origin::http_call(port, call);
        EXPECT_EQ(reply.error, "");
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return nlohmann::json::parse(reply.body, nullptr, false);
    }

    std::unique_ptr<OutputCapture> m_capture;
    std::unique_ptr<base::AsyncRuntime> m_runtime;
    std::unique_ptr<relay_origin::OriginServer> m_origin;
    std::unique_ptr<vnc_proxy::VncProxyState> m_state;
};

/// The values of the lines named `name` (any case) in an /echo record's header list.
inline std::vector<std::string> echoed(const nlohmann::json& record, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& line : record["headers"]) {
        if (common::ascii_lower(line[0].get<std::string>()) == name) values.push_back(line[1]);
    }
    return values;
}

}  // namespace relay_test
