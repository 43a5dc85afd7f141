// Notifications without a reachable notification service: the page hears of it once.

#include <gtest/gtest.h>

#include "framework/facilities/notification_facility.hpp"
#include "support/facility_harness.hpp"
#include "support/temp_env.hpp"

namespace {

TEST(NotificationFacility, AServiceThatCannotBeReachedIsReportedOnceNotWithEveryNote) {
    test_support::TempEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus-here").string());
    test_support::FacilityHarness harness(framework::make_notification_facility("Tarnwick"));

    const test_support::CallAnswer first =
        harness.call("notify", {{"title", ""}, {"body", "任务【一】已处理完成"}});
    EXPECT_FALSE(first.ok);
    ASSERT_TRUE(first.value.is_string());
    EXPECT_NE(first.value.get<std::string>(), "");
    // Each later note is still tried, and its failure, the same again, is not reported.
    for (const char* body : {"任务【二】已处理完成", "任务【三】已处理完成"}) {
        const test_support::CallAnswer later = harness.call("notify", {{"title", ""}, {"body", body}});
        EXPECT_TRUE(later.ok) << later.value;
    }
}

}  // namespace
