/*
 * Pins the exact text that an AppConfig is written as and the exact errors its decoder gives. Two
 * tests compare serialized records byte for byte, and the richer one decodes the text again and
 * expects an equal record. The decoder tests build their input with with_member, which adds one
 * member to a minimal object, and array_of, which gives the record as a positional array. Since
 * expected errors carry columns, the spacing these helpers produce is part of the tests.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace tarnwick::config;

// The time is passed in, so the whole text is fixed. The keys are not sorted, unset fields are
// written as null instead of being left out, an empty list stays on one line, and nothing follows
// the closing brace.
TEST(AppConfigFile, DefaultRecordBytes) {
    const std::string expected = R"({
  "version": "1.5.0",
  "firstLaunch": true,
  "updatedAt": 1700000000123,
  "deviceId": null,
  "systemFingerprint": null,
  "workspace": null,
  "token": null,
  "recentFolders": [],
  "remoteConfigUrl": null,
  "idVersion": null,
  "macAddress": null,
  "systemPlatform": null,
  "systemOsVersion": null,
  "systemArch": null,
  "refreshToken": null,
  "phoneMask": null,
  "twId": null,
  "aiProvider": null,
  "serviceVersion": null,
  "enterBreak": false,
  "backOpen": true,
  "remoteWelcomeShown": false
})";
    EXPECT_EQ(*serialize_app_config(make_default_config(1700000000123)), expected);
}

TEST(AppConfigFile, RichRecordBytesAndRoundTrip) {
    AppConfig c = make_default_config(5);
    c.first_launch = false;
    c.updated_at.reset();
    c.device_id = "0b9d6f0e-3c1a-4f7e-9a2b-5d8c7e6f1a2b";
    c.workspace = "/home/用户/Documents/Tarnwick";
    c.recent_folders = {"/data/项目 \"甲\"", "/data/tab\there\x01"};
    c.id_version = 3;
    c.phone_mask = "138****0000";
    c.back_open = false;
    const std::string expected = R"({
  "version": "1.5.0",
  "firstLaunch": false,
  "updatedAt": null,
  "deviceId": "0b9d6f0e-3c1a-4f7e-9a2b-5d8c7e6f1a2b",
  "systemFingerprint": null,
  "workspace": "/home/用户/Documents/Tarnwick",
  "token": null,
  "recentFolders": [
    "/data/项目 \"甲\"",
    "/data/tab\there\u0001"
  ],
  "remoteConfigUrl": null,
  "idVersion": 3,
  "macAddress": null,
  "systemPlatform": null,
  "systemOsVersion": null,
  "systemArch": null,
  "refreshToken": null,
  "phoneMask": "138****0000",
  "twId": null,
  "aiProvider": null,
  "serviceVersion": null,
  "enterBreak": false,
  "backOpen": false,
  "remoteWelcomeShown": false
})";
    auto text = serialize_app_config(c);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, expected);
    EXPECT_EQ(*decode_app_config_text(*text), c);

    // The generic form carries the same 22 keys in ascending byte order.
    auto generic = app_config_to_json(c);
    EXPECT_EQ(generic.size(), 22u);
    EXPECT_EQ(generic.begin().key(), "aiProvider");
}

// The text before the member is 40 characters long, so after the separator the member starts at
// column 43. In "idVersion": 256 the digits fill columns 56 to 58, and the error names 58. An
// empty member leaves a valid object of 41 characters.
std::string with_member(const std::string& member) {
    return R"({"version": "1.5.0", "firstLaunch": true)" + (member.empty() ? "" : ", " + member) + "}";
}

// Gives the first n values in record order, for n from 2 to 23. Two values are fixed and rest
// holds 21 more, so a larger n would read past its end. The 23rd value belongs to no field.
std::string array_of(size_t n) {
    std::string text = R"(["1.5.0", true)";
    const char* rest[] = {"1",    "null", "null", "null",  "null", "[]",    "null",
                          "null", "null", "null", "null",  "null", "null",  "null",
                          "null", "null", "null", "false", "true", "false", "null"};
    for (size_t i = 2; i < n; ++i) text += std::string(", ") + rest[i - 2];
    return text + "]";
}

TEST(AppConfigDecoder, RefusalTexts) {
    struct Case {
        std::string input;
        std::string error;
    };
    // The columns show where decoding stops: at the closing brace for a missing field, at the end
    // of the second key for a duplicate, before its value is read, and at the last character of a
    // bad value. 18446744073709551616 is 2^64, one above the u64 range, and is reported as
    // floating point just like 1e3.
    const Case cases[] = {
        {R"({"firstLaunch": true})", "missing field `version` at line 1 column 21"},
        {R"({"version": "1.5.0"})", "missing field `firstLaunch` at line 1 column 20"},
        {with_member(R"("token": "a", "token": "b")"), "duplicate field `token` at line 1 column 63"},
        {with_member(R"("idVersion": 256)"), "invalid value: integer, expected u8 at line 1 column 58"},
        {with_member(R"("idVersion": -1)"), "invalid value: integer, expected u8 at line 1 column 57"},
        {with_member(R"("idVersion": 1.5)"), "invalid type: floating point, expected u8 at line 1 column 58"},
        {with_member(R"("updatedAt": -1)"), "invalid value: integer, expected u64 at line 1 column 57"},
        {with_member(R"("updatedAt": 1e3)"),
         "invalid type: floating point, expected u64 at line 1 column 58"},
        {with_member(R"("updatedAt": 18446744073709551616)"),
         "invalid type: floating point, expected u64 at line 1 column 75"},
        {with_member(R"("backOpen": null)"), "invalid type: null, expected a boolean at line 1 column 58"},
        {with_member(R"("recentFolders": null)"),
         "invalid type: null, expected a sequence at line 1 column 63"},
        {with_member(R"("recentFolders": ["a", null])"),
         "invalid type: null, expected a string at line 1 column 69"},
        {with_member(R"("token": 5)"), "invalid type: integer, expected a string at line 1 column 52"},
        {array_of(10), "invalid length 10, expected struct AppConfig with 22 elements at line 1 column 58"},
        {array_of(23), "trailing characters at line 1 column 134"},
        {R"("text")", "invalid type: string, expected struct AppConfig at line 1 column 6"},
        {"42", "invalid type: integer, expected struct AppConfig at line 1 column 2"},
        {"null", "invalid type: null, expected struct AppConfig at line 1 column 4"},
        {with_member("") + " x", "trailing characters at line 1 column 43"},
        {"{\n  \"Version\": \"1.5.0\",\n  \"firstLaunch\": true\n}",
         "missing field `version` at line 4 column 1"},
        {"{\"version\": \"1.5.0\",\n \"firstLaunch\": tru }", "expected ident at line 2 column 20"},
    };
    for (const auto& c : cases) {
        auto result = decode_app_config_text(c.input);
        ASSERT_FALSE(result) << c.input;
        EXPECT_EQ(result.error(), c.error) << c.input;
    }
}

TEST(AppConfigDecoder, AcceptedForms) {
    // Unknown keys are dropped however often they occur; absent keys take their read values.
    auto c =
        decode_app_config_text(with_member(R"("userId": 1, "userId": 2, "updatedAt": 18446744073709551615)"));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->updated_at, 18446744073709551615ull);
    EXPECT_TRUE(c->back_open);
    EXPECT_FALSE(c->enter_break);
    EXPECT_FALSE(c->id_version);

    // Ten elements are refused above, so eleven is the shortest array accepted; it ends at
    // macAddress. back_open must then get its read value of true, while the array of 22 states it.
    for (size_t n : {11u, 22u}) {
        auto from_array = decode_app_config_text(array_of(n));
        ASSERT_TRUE(from_array) << n << ": " << from_array.error();
        EXPECT_EQ(from_array->updated_at, 1u);
        EXPECT_TRUE(from_array->back_open);
    }
    // The argument path has no positions.
    auto refused = decode_app_config_json(nlohmann::json::parse(R"({"version": "1.5.0"})"));
    EXPECT_EQ(refused.error(), "missing field `firstLaunch`");
    EXPECT_EQ(decode_app_config_json(nlohmann::json::parse(with_member(R"("updatedAt": 1e3)"))).error(),
              "invalid type: floating point, expected u64");
}

}  // namespace
