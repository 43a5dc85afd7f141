#include "framework/facilities/http_facility.hpp"

#include <gtest/gtest.h>

#include "framework/body_path.hpp"
#include "support/facility_harness.hpp"

namespace {

using nlohmann::json;

std::string invalid(const std::string& key, const std::string& command, const std::string& detail) {
    return "invalid args `" + key + "` for command `plugin:http|" + command + "`: " + detail;
}

TEST(HttpFacility, ReadsItsArgumentsAsStrictlyAsTheCommands) {
    test_support::FacilityHarness http(framework::make_http_facility());
    const std::string url = "http://127.0.0.1:9/x";
    struct Case {
        const char* command;
        json body;
        std::string error;
    };
    const Case cases[] = {
        // A numeric method used to be taken as GET.
        {"fetch",
         {{"url", url}, {"method", 5}},
         invalid("method", "fetch", "invalid type: number, expected a string")},
        {"fetch",
         {{"method", "GET"}},
         invalid("url", "fetch", "command plugin:http|fetch missing required key url")},
        {"fetch",
         {{"url", url}, {"headers", json::array({json::array({"a"})})}},
         invalid("headers", "fetch", "expected a list of [name, value]")},
        // Header values are bytes, one a character, as the page's Headers hold them.
        {"fetch",
         {{"url", url}, {"headers", json::array({json::array({"x-name", "\u4e2d"})})}},
         invalid("headers", "fetch", "a header holds a character past U+00FF")},
        {"fetch",
         {{"url", url}, {"body", "text"}},
         invalid("body", "fetch", "invalid type: string, expected bytes")},
        {"fetch_send", {{"rid", "1"}}, invalid("rid", "fetch_send", "invalid type: string, expected u64")},
        {"fetch_cancel",
         {{"rid", -1}},
         invalid("rid", "fetch_cancel", "invalid value: integer `-1`, expected u64")},
        {"fetch_read_body", json::object(),
         invalid("rid", "fetch_read_body", "command plugin:http|fetch_read_body missing required key rid")},
    };
    for (const auto& c : cases) {
        const auto answer = http.call(c.command, c.body);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.body.dump();
        EXPECT_EQ(answer.value, c.error) << c.command << " " << c.body.dump();
    }

    // Absent and null optional members keep their defaults; the answer names the request's bodies.
    const auto created = http.call("fetch", {{"url", url}, {"method", nullptr}, {"headers", nullptr}});
    ASSERT_TRUE(created.ok) << created.value.dump();
    const auto address = framework::parse_body_path(
        created.value["body"].get<std::string>().substr(framework::app_origin.size()));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->facility, "http");
    EXPECT_EQ(address->id, created.value["rid"].get<std::uint64_t>());
}

}  // namespace
