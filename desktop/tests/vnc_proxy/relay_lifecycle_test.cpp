// The relay's start, reuse, token update and stop, directly and through the IPC table.

#include <future>

#include <fmt/format.h>

#include "base/app_handle.hpp"
#include "base/command_table.hpp"
#include "commands/vnc_proxy_commands.hpp"
#include "relay_fixture.hpp"
#include "support/no_window_application.hpp"

namespace relay_test {
namespace {

using relay_origin::HttpCall;

// Drives the relay's start, token update and stop against a running origin server, first on the
// fixture's state and then through the command table. The tests judge the relay by what a call
// returns, which lines it prints, and what the origin's echo says a forwarded request carried.
// Several start one relay, change its target, token or device id, and send another request to the
// same port to see which values are in force. The command tests use a state of their own and turn
// the asynchronous answers into blocking calls.
TEST_F(RelayTest, FirstStartAnswersTheBaseUrlAndAnyMethodOnAnyPathReachesTheOrigin) {
    auto url = vnc_proxy::start_vnc_proxy(*m_state, origin_http(), k_token, k_device);
    ASSERT_TRUE(url) << url.error();
    ASSERT_EQ(url->rfind("http://127.0.0.1:", 0), 0u);
    std::uint16_t port = port_of(*url);
    EXPECT_EQ(*url, fmt::format("http://127.0.0.1:{}", port));
    EXPECT_EQ(count_lines(m_capture->out(), "[vnc_proxy] 代理已启动: " + *url), 1);
    EXPECT_TRUE(m_state->running());

    for (std::string method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "PURGE"}) {
        // GET goes out without a body, hence the guarded body check. The target must come back
        // with `%20` still encoded, and PURGE shows that methods outside the common set pass as
        // well.
        auto record = echo_through(port, {method, "/echo?x=1&y=%20", {}, method == "GET" ? "" : "payload"});
        EXPECT_EQ(record["method"], method);
        EXPECT_EQ(record["target"], "/echo?x=1&y=%20");
        if (method != "GET") {
            EXPECT_EQ(record["body"], "payload") << method;
        }
    }
    auto missing = relay_origin::http_call(port, {"GET", "/some/other/path"});
    EXPECT_EQ(missing.status, 404u);
}

TEST_F(RelayTest, ASecondStartReusesTheRelayWithTheNewValues) {
    std::uint16_t port = start_relay();
    std::string second_origin = "http://localhost:" + std::to_string(m_origin->http_port());
    auto again = vnc_proxy::start_vnc_proxy(*m_state, second_origin, k_token + "-second", "device-second");
    ASSERT_TRUE(again);
    EXPECT_EQ(port_of(*again), port);
    EXPECT_EQ(count_lines(m_capture->out(), "[vnc_proxy] 复用已有代理: " + *again), 1);
    // Still one start line, the one printed by start_relay; the second call adds a reuse line
    // instead.
    EXPECT_EQ(count_lines(m_capture->out(), "[vnc_proxy] 代理已启动: " + *again), 1);

    auto record = echo_through(port, {"GET", "/echo"});
    EXPECT_EQ(echoed(record, "authorization"), std::vector<std::string>{"Bearer " + k_token + "-second"});
    EXPECT_EQ(echoed(record, "device-id"), std::vector<std::string>{"device-second"});
    EXPECT_EQ(echoed(record, "host"),
              std::vector<std::string>{"localhost:" + std::to_string(m_origin->http_port())});
}

TEST_F(RelayTest, UpdateNeedsARunningRelayAndChangesOnlyTheToken) {
    // No relay has been started yet, so the update must fail and print nothing.
    auto refused = vnc_proxy::update_vnc_proxy_token(*m_state, k_token);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "代理未运行");
    EXPECT_EQ(m_capture->out(), "");

    std::uint16_t port = start_relay();
    ASSERT_TRUE(vnc_proxy::update_vnc_proxy_token(*m_state, k_token + "-new"));
    EXPECT_EQ(count_lines(m_capture->out(), "[vnc_proxy] Token 已更新"), 1);
    auto record = echo_through(port, {"GET", "/echo"});
    EXPECT_EQ(echoed(record, "authorization"), std::vector<std::string>{"Bearer " + k_token + "-new"});
    // Device id and host must still be the ones from start_relay, since an update replaces one of
    // the three values and leaves the other two.
    EXPECT_EQ(echoed(record, "device-id"), std::vector<std::string>{k_device});
    EXPECT_EQ(echoed(record, "host"),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(m_origin->http_port())});
}

TEST_F(RelayTest, StopIsIdempotentAndALaterStartBuildsANewRelay) {
    // A stop before any start has nothing to end and must stay silent.
    vnc_proxy::stop_vnc_proxy(*m_state);
    EXPECT_EQ(m_capture->out(), "");
    std::uint16_t first = start_relay();
    vnc_proxy::stop_vnc_proxy(*m_state);
    vnc_proxy::stop_vnc_proxy(*m_state);
    EXPECT_FALSE(m_state->running());
    // Two stops in a row leave one line, because the second finds no running relay.
    EXPECT_EQ(count_lines(m_capture->out(), "[vnc_proxy] 代理已停止"), 1);
    EXPECT_FALSE(vnc_proxy::update_vnc_proxy_token(*m_state, k_token));

    // Polled, because the port may go on accepting for a moment after stop returns.
    EXPECT_TRUE(eventually([&] {
        return !relay_origin::http_call(first, {"GET", "/echo"}).error.empty();
    })) << "the old port still accepts connections";
    std::uint16_t second = start_relay();
    // The port changes with a new relay, so a URL from before the stop can't be used afterwards.
    EXPECT_NE(second, first);
    echo_through(second, {"GET", "/echo"});
}

TEST_F(RelayTest, ConcurrentStartsBuildOneRelay) {
    // The suffixes `-a` and `-b` mark which call a value came from, so a mixed result can be
    // recognised below.
    auto first = std::async(std::launch::async, [&] {
        return vnc_proxy::start_vnc_proxy(*m_state, origin_http(), k_token + "-a", "device-a");
    });
    auto second = std::async(std::launch::async, [&] {
        return vnc_proxy::start_vnc_proxy(*m_state, origin_http(), k_token + "-b", "device-b");
    });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    std::string out = m_capture->out();
    // Whichever call comes first builds the relay and the other reuses it, so there is one line of
    // each kind in either order.
    EXPECT_EQ(count_lines(out, "[vnc_proxy] 代理已启动: " + *a), 1);
    EXPECT_EQ(count_lines(out, "[vnc_proxy] 复用已有代理: " + *a), 1);
    // The cells hold one call's three values, never a mix of the two.
    auto record = echo_through(port_of(*a), {"GET", "/echo"});
    auto auth = echoed(record, "authorization");
    ASSERT_EQ(auth.size(), 1u);
    auto device = echoed(record, "device-id");
    ASSERT_EQ(device.size(), 1u);
    // Either call may have written last, so both pairs pass; token `-a` with `device-b` would
    // fail.
    EXPECT_TRUE((auth[0] == "Bearer " + k_token + "-a" && device[0] == "device-a") ||
                (auth[0] == "Bearer " + k_token + "-b" && device[0] == "device-b"));
}

TEST_F(RelayTest, TargetOriginsAreCheckedBeforeAnythingIsTouched) {
    struct Case {
        std::string origin;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {origin_http(), true},
        {origin_https(), true},
        {"https://[::1]:8443", true},
        {"http://example.test", true},
        {"", false},
        {"null", false},
        {"file:///x", false},
        {"ftp://h", false},
        {"ws://h", false},
        {"HTTPS://h", false},
        {"https://h/", false},
        {"https://h/path", false},
        {"https://h?q", false},
        {"https://h#f", false},
        {"https://user@h", false},
        {"https://h:0", false},
        {"https://h:70000", false},
        {"https://h:", false},
        {"https://[::1", false},
        {"https://", false},
        {"https://h h", false},
    };
    // The relay runs before the loop, so each case takes the reuse path; a rejected first start
    // has its own test below.
    std::uint16_t port = start_relay();
    for (const auto& c : cases) {
        auto url = vnc_proxy::start_vnc_proxy(*m_state, c.origin, k_token, k_device);
        EXPECT_EQ(url.has_value(), c.accepted) << c.origin;
        // Reading error() is valid just when the result holds no value, so a wrongly accepted
        // origin skips this check after failing the one above.
        if (!c.accepted && !url) {
            EXPECT_EQ(url.error(), "无效的目标地址: " + c.origin);
        }
    }
    // The last accepted start re-targeted the relay; put it back, then check a rejected reuse
    // leaves the cells as they were.
    ASSERT_TRUE(vnc_proxy::start_vnc_proxy(*m_state, origin_http(), k_token, k_device));
    // Token and device differ from the accepted ones, so even a partial write before the origin
    // check would show in the echo.
    ASSERT_FALSE(vnc_proxy::start_vnc_proxy(*m_state, "file:///etc", "other-token", "other-device"));
    auto record = echo_through(port, {"GET", "/echo"});
    EXPECT_EQ(echoed(record, "authorization"), std::vector<std::string>{"Bearer " + k_token});
    EXPECT_EQ(echoed(record, "device-id"), std::vector<std::string>{k_device});
}

TEST_F(RelayTest, ARejectedFirstStartLeavesTheRelayStopped) {
    auto url = vnc_proxy::start_vnc_proxy(*m_state, "file:///x", k_token, k_device);
    ASSERT_FALSE(url);
    // The origin is checked before a relay is built, so a refusal leaves no running state and no
    // output.
    EXPECT_FALSE(m_state->running());
    EXPECT_EQ(m_capture->out(), "");
}

// Adds a command table and an application handle to the fixture. The relay state here is separate
// from m_state and held by a shared pointer, which is handed to the registry while the tests keep
// their own copy to inspect it.
class RelayCommandsTest : public RelayTest {
  protected:
    // When ok is false, value holds the refusal text; a command that succeeds without a result
    // answers with JSON null.
    struct Answer {
        bool ok = false;
        nlohmann::json value;
    };

    // Runs one command and blocks until its responder is called. The responder refers to the local
    // promise, which stays alive because get() holds this frame until the answer is in.
    Answer invoke(const std::string& command, nlohmann::json arguments) {
        std::promise<Answer> answered;
        auto future = answered.get_future();
        framework::Invocation invocation;
        invocation.command = command;
        invocation.body = std::move(arguments);
        invocation.window_label = "main";
        invocation.responder =
            std::make_shared<framework::Responder>([&answered](bool ok, nlohmann::json value) {
                // A promise takes a single value, so a second answer to the same invocation would
                // throw.
                answered.set_value({ok, std::move(value)});
            });
        EXPECT_TRUE(base::invoke_handler(m_table, *m_handle, invocation));
        return future.get();
    }

    // The base fixture comes first because the state needs its runtime and certificates; the state
    // is registered before the handle is built over the registry.
    void SetUp() override {
        RelayTest::SetUp();
        m_shared_state = std::make_shared<vnc_proxy::VncProxyState>(
            m_runtime->io(), vnc_proxy::RelayOptions{certificates().ca_pem});
        m_states.manage(m_shared_state);
        m_handle = std::make_unique<base::AppHandle>(m_application, m_states, *m_runtime, "/nonexistent");
        commands::register_vnc_proxy_commands(m_table);
    }

    void TearDown() override {
        // The check covers a SetUp that failed early, since GoogleTest runs TearDown even then.
        // The relay and the handle go before the base fixture, because both were built on its
        // runtime.
        if (m_shared_state) vnc_proxy::stop_vnc_proxy(*m_shared_state);
        m_handle.reset();
        RelayTest::TearDown();
    }

    test_support::NoWindowApplication m_application;
    base::StateRegistry m_states;
    base::CommandTable m_table;
    std::shared_ptr<vnc_proxy::VncProxyState> m_shared_state;
    std::unique_ptr<base::AppHandle> m_handle;
};

TEST_F(RelayCommandsTest, TheThreeCommandsRunAsynchronouslyThroughTheTable) {
    for (const char* name : {"start_vnc_proxy", "update_vnc_proxy_token", "stop_vnc_proxy"}) {
        const base::Command* command = m_table.find(name);
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->runs, base::Runs::async) << name;
    }
    auto refused = invoke("update_vnc_proxy_token", {{"token", k_token}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "代理未运行");

    auto started =
        invoke("start_vnc_proxy", {{"targetOrigin", origin_http()}, {"token", k_token}, {"deviceId", ""}});
    ASSERT_TRUE(started.ok) << started.value.dump();
    std::uint16_t port = port_of(started.value.get<std::string>());
    auto updated = invoke("update_vnc_proxy_token", {{"token", k_token + "-updated"}});
    EXPECT_TRUE(updated.ok);
    EXPECT_TRUE(updated.value.is_null());
    auto record = echo_through(port, {"GET", "/echo"});
    EXPECT_EQ(echoed(record, "authorization"), std::vector<std::string>{"Bearer " + k_token + "-updated"});
    // An empty deviceId is a valid argument and means that no device-id header is sent, not an
    // empty one.
    EXPECT_TRUE(echoed(record, "device-id").empty());

    auto stopped = invoke("stop_vnc_proxy", nlohmann::json::object());
    EXPECT_TRUE(stopped.ok);
    EXPECT_TRUE(stopped.value.is_null());
    EXPECT_FALSE(m_shared_state->running());
}

TEST_F(RelayCommandsTest, InvalidArgumentsAreRefusedWithoutTouchingTheRelay) {
    struct Case {
        nlohmann::json arguments;
        std::string refusal;
    };
    // The first three cases fail while the arguments are read, the last in the origin check, with
    // the same text as a direct call. A null deviceId and an absent one give different refusals.
    const std::vector<Case> cases = {
        {{{"targetOrigin", origin_http()}, {"token", k_token}, {"deviceId", nullptr}},
         "invalid args `deviceId` for command `start_vnc_proxy`: invalid type: null, expected a value"},
        {{{"targetOrigin", origin_http()}, {"token", k_token}},
         "invalid args `deviceId` for command `start_vnc_proxy`: command start_vnc_proxy missing required "
         "key "
         "deviceId"},
        {{{"targetOrigin", 5}, {"token", k_token}, {"deviceId", ""}},
         "invalid args `targetOrigin` for command `start_vnc_proxy`: invalid type: number, expected a "
         "string"},
        {{{"targetOrigin", "ftp://h"}, {"token", k_token}, {"deviceId", ""}}, "无效的目标地址: ftp://h"},
    };
    for (const auto& c : cases) {
        auto answer = invoke("start_vnc_proxy", c.arguments);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.refusal);
        EXPECT_FALSE(m_shared_state->running());
    }
    EXPECT_EQ(m_capture->out(), "");
}

}  // namespace
}  // namespace relay_test
