// The relay's server keeps the connection limits: silent and idle connections are closed,
// a bridge with traffic stays.

#include <future>

#include "relay_fixture.hpp"

namespace relay_test {
namespace {

using relay_origin::WsClient;
using namespace std::chrono_literals;

class RelayLimitsTest : public RelayTest {
  protected:
    void SetUp() override {
        RelayTest::SetUp();
        vnc_proxy::RelayOptions options{certificates().ca_pem};
        options.limits = common::net::parse_server_limits("head_ms=300,idle_ms=600").value();
        m_state = std::make_unique<vnc_proxy::VncProxyState>(m_runtime->io(), options);
    }
};

TEST_F(RelayLimitsTest, SilentAndIdleConnectionsCloseWhileABridgeWithTrafficStays) {
    const std::uint16_t port = start_relay();
    auto bridge = WsClient::connect(port, "/ws");
    ASSERT_TRUE(bridge);

    EXPECT_EQ(until_closed(port, ""), "");
    EXPECT_EQ(until_closed(port, "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:"), "");
    const auto answered =
        until_closed(port, "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->starts_with("HTTP/1.1 200")) << *answered;

    // Messages for longer than both limits.
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(bridge->send("round " + std::to_string(round)));
        EXPECT_EQ(bridge->read().data, "round " + std::to_string(round));
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace
}  // namespace relay_test
