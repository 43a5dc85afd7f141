/*
 * Checks the store of calls that wait for their bytes to arrive separately. A call is held for a
 * window, its URL gives the id and token, and completing it needs all three to match. The store
 * also limits how many calls wait, and dropping a call releases the sink its body was fed to.
 */
#include "framework/call_bodies.hpp"

#include <gtest/gtest.h>

#include "framework/body_path.hpp"

namespace {

using framework::CallBodies;
using nlohmann::json;

// Announces 3 following bytes under the name "content"; complete must receive that many and puts
// them into the JSON body under that name.
framework::wire::Call write_call(const std::string& file_name) {
    framework::wire::Call call{"write_temp_file", json{{"fileName", file_name}},
                               framework::wire::FollowingBytes{"content", true, 3}};
    return call;
}

// Cuts the origin off because parse_body_path takes only the path; value() throws if the URL does
// not parse.
framework::BodyAddress address_of(const std::string& url) {
    const std::string path = url.substr(framework::app_origin.size());
    return framework::parse_body_path(path).value();
}

TEST(CallBodies, AWaitingCallIsCompletedOnceByItsWindowWithItsToken) {
    CallBodies calls;
    const auto address = address_of(calls.hold("main", write_call("a.zip")));
    EXPECT_EQ(address.facility, CallBodies::path_name);
    const std::vector<std::uint8_t> bytes = {0, 7, 255};

    // None of these refusals may use up the call: the correct attempt further down still has to
    // find it waiting.
    EXPECT_FALSE(calls.complete("about", address.id, address.token, bytes)) << "another window";
    EXPECT_FALSE(calls.complete("main", address.id + 1, address.token, bytes)) << "another id";
    EXPECT_FALSE(calls.complete("main", address.id, address.token + "0", bytes)) << "a longer token";
    EXPECT_FALSE(calls.complete("main", address.id, std::string(address.token.size(), '0'), bytes));
    EXPECT_EQ(calls.expected("main", address.id, address.token), 3u);
    EXPECT_FALSE(calls.complete("main", address.id, address.token, {0, 7})) << "fewer bytes than said";
    auto call = calls.complete("main", address.id, address.token, bytes);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "write_temp_file");
    EXPECT_EQ(std::get<json>(call->body),
              (json{{"fileName", "a.zip"}, {"content", json::binary(bytes, framework::byte_list_subtype)}}));
    EXPECT_FALSE(calls.complete("main", address.id, address.token, bytes)) << "handed out once";
    EXPECT_EQ(calls.waiting(), 0u);
}

// Counts the sinks still alive: a dropped call must drop what came of its body.
struct CountedSink final : framework::CallBodySink {
    explicit CountedSink(int& alive) : m_alive(alive) { ++m_alive; }
    ~CountedSink() override { --m_alive; }
    common::status write(std::span<const std::uint8_t>) override { return {}; }
    common::result<framework::OrderedJson> finish() override { return nullptr; }
    int& m_alive;
};

TEST(CallBodies, APageThatGoesAwayOrNeverSendsDoesNotKeepItsCallsOrWhatCameOfThem) {
    // The limit of 2 counts per window: two calls of "main" and one of "about" wait together
    // without any giving way.
    CallBodies calls(2);
    int alive = 0;
    const auto begin = [&](const framework::BodyAddress& address) {
        auto* progress = calls.progress("main", address.id, address.token);
        // A failed ASSERT leaves only this lambda; the test itself goes on.
        ASSERT_NE(progress, nullptr);
        progress->feed = std::make_shared<framework::BodyFeed>(3, std::make_unique<CountedSink>(alive));
    };
    const auto first = address_of(calls.hold("main", write_call("1")));
    begin(first);
    const auto other = address_of(calls.hold("about", write_call("other")));
    EXPECT_EQ(calls.progress("main", other.id, other.token), nullptr) << "another window";
    begin(address_of(calls.hold("main", write_call("2"))));
    EXPECT_EQ(alive, 2);
    calls.hold("main", write_call("3"));  // the oldest of this window gives way
    EXPECT_EQ(calls.waiting(), 3u);
    EXPECT_FALSE(calls.expected("main", first.id, first.token));
    EXPECT_EQ(calls.progress("main", first.id, first.token), nullptr);
    // Only the sink of call "1" is gone; call "2" still holds its own.
    EXPECT_EQ(alive, 1);

    calls.drop_window("main");
    EXPECT_EQ(calls.waiting(), 1u);
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(calls.complete("about", other.id, other.token, {1, 2, 3}));
}

}  // namespace
