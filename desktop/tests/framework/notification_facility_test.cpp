// Notifications without a reachable notification service: every note is tried and its failure
// reported; the page decides how often to log it.

#include <gtest/gtest.h>

#include "framework/facilities/notification_facility.hpp"
#include "support/facility_harness.hpp"
#include "support/temp_env.hpp"

namespace {

TEST(NotificationFacility, AServiceThatCannotBeReachedFailsEveryNoteWithTheSameText) {
    test_support::TempEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus-here").string());
    test_support::FacilityHarness harness(framework::make_notification_facility("Tarnwick"));

    const test_support::CallAnswer first =
        harness.call("notify", {{"title", ""}, {"body", "任务【一】已处理完成"}});
    EXPECT_FALSE(first.ok);
    ASSERT_TRUE(first.value.is_string());
    EXPECT_NE(first.value.get<std::string>(), "");
    // A failure is never answered as a shown note: each later one fails with the same text.
    for (const char* body : {"任务【二】已处理完成", "任务【三】已处理完成"}) {
        const test_support::CallAnswer later = harness.call("notify", {{"title", ""}, {"body", body}});
        EXPECT_FALSE(later.ok);
        EXPECT_EQ(later.value, first.value);
    }
}

}  // namespace
