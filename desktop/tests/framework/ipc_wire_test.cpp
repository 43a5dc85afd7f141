/*
 * Checks the text form of calls and replies in both directions. `decode_call` takes a message and
 * the expected secret and gives either a command with its body or an error with a reason. Bytes of
 * a call come as Base64 inside the message or after it; in the second case the call holds their
 * count in `follows` until `fill_following` puts them into the body. `encode_reply` and
 * `encode_text_reply` write answers, the first from a value and the second from JSON that is
 * already text. The last test shows such a text reaching a sink through `Responder`.
 */
#include "framework/ipc_wire.hpp"

#include <gtest/gtest.h>

namespace {

using framework::OrderedJson;
using framework::wire::append_json_string;
using framework::wire::decode_call;
using framework::wire::encode_reply;
using framework::wire::encode_text_reply;
using nlohmann::json;

// It has 32 characters; the refusal rows with 33 and 31 of them show that it must match over its
// whole length.
constexpr const char* secret = "0123456789abcdef0123456789abcdef";

// Adds the secret to the given members. A JSON object holds a key once, so a message with a
// repeated member cannot be made here and is written by hand as text; an `s` among the fields
// would replace the secret.
std::string envelope(json fields) {
    json message = {{"s", secret}};
    message.update(fields);
    return message.dump();
}

TEST(IpcWire, DecodesEveryBodyKind) {
    struct Case {
        const char* name;
        std::string text;
        std::string command;
        framework::Body body;
    };
    // In Base64 these are "AAH+/w==": 00 01 FE gives the 6-bit values 0, 0, 7, 62, so "AAH+", and
    // FF gives 63, 48 and padding, so "/w==". The four bytes thus cover both special characters of
    // the alphabet and the padding.
    const std::vector<std::uint8_t> bytes = {0, 1, 254, 255};
    json with_member = {{"path", "/tmp/a"}, {"contents", json::binary(bytes)}};
    // Bytes as the whole body come out as a plain vector, bytes as a member as a JSON binary. A
    // byte list is a binary too, set apart by its subtype, which the comparison includes, so a
    // list decoded as ordinary bytes would fail its row. A null body becomes an object once a
    // member is to be put in it, while an array sent without bytes stays an array.
    const Case cases[] = {
        {"object body",
         envelope({{"c", "get_skill_content"}, {"k", "json"}, {"b", {{"skillId", "builtin:x"}}}}),
         "get_skill_content", json{{"skillId", "builtin:x"}}},
        {"kind defaults to json", envelope({{"c", "plugin:app|version"}, {"b", json::object()}}),
         "plugin:app|version", json::object()},
        {"absent body is an empty object", envelope({{"c", "get_system_info"}, {"k", "json"}}),
         "get_system_info", json::object()},
        {"a body that is not an object stays as sent",
         envelope({{"c", "x"}, {"k", "json"}, {"b", json::array({1})}}), "x", json::array({1})},
        {"bytes as the whole body", envelope({{"c", "take_bytes"}, {"k", "bytes"}, {"y", "AAH+/w=="}}),
         "take_bytes", bytes},
        {"empty bytes", envelope({{"c", "take_bytes"}, {"k", "bytes"}, {"y", ""}}), "take_bytes",
         std::vector<std::uint8_t>{}},
        {"bytes as one member",
         envelope({{"c", "plugin:fs|write_file"},
                   {"b", {{"path", "/tmp/a"}}},
                   {"y", "AAH+/w=="},
                   {"yk", "contents"}}),
         "plugin:fs|write_file", with_member},
        {"bytes member of a null body",
         envelope({{"c", "w"}, {"b", nullptr}, {"y", "AAH+/w=="}, {"yk", "contents"}}), "w",
         json{{"contents", json::binary(bytes)}}},
        {"a byte list as one member",
         envelope({{"c", "write_temp_file"},
                   {"b", {{"fileName", "a.zip"}}},
                   {"l", "AAH+/w=="},
                   {"lk", "content"}}),
         "write_temp_file",
         json{{"fileName", "a.zip"}, {"content", json::binary(bytes, framework::byte_list_subtype)}}},
        {"a byte list beside a bytes member",
         envelope(
             {{"c", "w"}, {"b", nullptr}, {"y", "AAH+/w=="}, {"yk", "contents"}, {"l", ""}, {"lk", "list"}}),
         "w",
         json{{"contents", json::binary(bytes)}, {"list", json::binary({}, framework::byte_list_subtype)}}},
    };
    for (const auto& c : cases) {
        auto call = decode_call(c.text, secret);
        // The streamed text is evaluated only when the assertion fails, so `error()` is read only
        // when there is an error.
        ASSERT_TRUE(call) << c.name << ": " << call.error().reason;
        EXPECT_EQ(call->command, c.command) << c.name;
        EXPECT_EQ(call->body, c.body) << c.name;
    }
}

TEST(IpcWire, RefusesWhatIsNotAWellFormedCallWithTheSecret) {
    // Rows past the secret and form checks use `envelope`, so they are refused for their own
    // defect and not for the secret. Base64 is read strictly: "A*==" has a character outside the
    // alphabet, and "AA" is refused although "AA==" with the same digits is taken. Named bytes
    // need both the data and the name, an object or null to go into, and a name not yet in use,
    // since they never overwrite a member.
    const std::pair<const char*, std::string> cases[] = {
        {"no secret", json{{"c", "get_app_data_dir"}, {"k", "json"}, {"b", json::object()}}.dump()},
        {"wrong secret", json{{"s", "guess"}, {"c", "get_app_data_dir"}}.dump()},
        {"secret with a longer tail",
         json{{"s", std::string(secret) + "0"}, {"c", "get_app_data_dir"}}.dump()},
        {"secret as a prefix",
         json{{"s", std::string(secret).substr(0, 31)}, {"c", "get_app_data_dir"}}.dump()},
        {"empty secret", json{{"s", ""}, {"c", "get_app_data_dir"}}.dump()},
        {"secret not a text", json{{"s", 1}, {"c", "get_app_data_dir"}}.dump()},
        // A second "s" must not let a page put its own value after ours, nor ours after a guess.
        {"repeated secret", std::string(R"({"s":"guess","c":"x","s":")") + secret + "\"}"},
        {"repeated command", std::string(R"({"s":")") + secret + R"(","c":"a","c":"b"})"},
        {"the old plain form", json{{"cmd", "get_app_data_dir"}, {"body", json::object()}}.dump()},
        {"unknown member", envelope({{"c", "x"}, {"extra", 1}})},
        {"not JSON", "{\"s\":"},
        {"JSON but not an object", json::array({secret, "x"}).dump()},
        {"a text, as a frame might post", json(secret).dump()},
        {"no command", envelope({{"k", "json"}})},
        {"empty command", envelope({{"c", ""}})},
        {"command not a text", envelope({{"c", 7}})},
        {"unknown kind", envelope({{"c", "x"}, {"k", "xml"}})},
        {"bytes without bytes", envelope({{"c", "x"}, {"k", "bytes"}})},
        {"bytes beside a body", envelope({{"c", "x"}, {"k", "bytes"}, {"y", "AA=="}, {"b", json::object()}})},
        {"bytes not Base64", envelope({{"c", "x"}, {"k", "bytes"}, {"y", "A*=="}})},
        {"bytes with loose padding", envelope({{"c", "x"}, {"k", "bytes"}, {"y", "AA"}})},
        {"bytes member without its name", envelope({{"c", "x"}, {"b", json::object()}, {"y", "AA=="}})},
        {"member name without bytes", envelope({{"c", "x"}, {"b", json::object()}, {"yk", "contents"}})},
        {"bytes member of an array body",
         envelope({{"c", "x"}, {"b", json::array()}, {"y", "AA=="}, {"yk", "c"}})},
        {"byte list without its name", envelope({{"c", "x"}, {"b", json::object()}, {"l", "AA=="}})},
        {"byte list name without the list", envelope({{"c", "x"}, {"b", json::object()}, {"lk", "content"}})},
        {"byte list not Base64",
         envelope({{"c", "x"}, {"b", json::object()}, {"l", "A*=="}, {"lk", "content"}})},
        {"byte list of an array body",
         envelope({{"c", "x"}, {"b", json::array()}, {"l", "AA=="}, {"lk", "c"}})},
        {"byte list over a member of the body",
         envelope({{"c", "x"}, {"b", {{"content", 1}}}, {"l", "AA=="}, {"lk", "content"}})},
        {"byte list over the bytes member",
         envelope(
             {{"c", "x"}, {"b", json::object()}, {"y", "AA=="}, {"yk", "c"}, {"l", "AA=="}, {"lk", "c"}})},
    };
    // Only the refusal is checked here, not its reason.
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(decode_call(text, secret)) << name;
    }
}

TEST(IpcWire, BytesThatFollowAreNamedInTheMessageAndFilledInWhenTheyCome) {
    struct Case {
        const char* name;
        std::string text;
        framework::Body body;  // once the bytes are in
    };
    const std::vector<std::uint8_t> bytes = {0, 1, 254, 255};
    // The count in `r` is the size of `bytes`. These messages hold a name for the bytes, or the
    // kind `bytes`, but no Base64 data.
    const Case cases[] = {
        {"the whole body", envelope({{"c", "take_bytes"}, {"k", "bytes"}, {"r", 4}}), bytes},
        {"a bytes member",
         envelope({{"c", "plugin:fs|write_file"}, {"b", {{"path", "/tmp/a"}}}, {"yk", "contents"}, {"r", 4}}),
         json{{"path", "/tmp/a"}, {"contents", json::binary(bytes)}}},
        {"a byte list member of a null body",
         envelope({{"c", "write_temp_file"}, {"b", nullptr}, {"lk", "content"}, {"r", 4}}),
         json{{"content", json::binary(bytes, framework::byte_list_subtype)}}},
    };
    for (const auto& c : cases) {
        auto call = decode_call(c.text, secret);
        ASSERT_TRUE(call) << c.name << ": " << call.error().reason;
        // Asserted before the count is read through it, since an empty `follows` cannot be
        // dereferenced.
        ASSERT_TRUE(call->follows) << c.name;
        EXPECT_EQ(call->follows->size, 4u) << c.name;
        // Completes the call: the bytes go in as the whole body, a bytes member or a byte list, as
        // the message said, and `follows` is cleared. A set `follows` therefore means that the
        // body is not complete yet.
        framework::wire::fill_following(*call, bytes);
        EXPECT_FALSE(call->follows) << c.name;
        EXPECT_EQ(call->body, c.body) << c.name;
    }
    // A call that states no count waits for nothing.
    EXPECT_FALSE(decode_call(envelope({{"c", "x"}, {"b", json::object()}}), secret)->follows);

    // The count must be a whole number that is not negative; `true` does not pass as 1, nor "4" as
    // 4. One count stands for one run of bytes, so there must be exactly one place for it: naming
    // no member, naming two, or sending the data in the message as well is refused. The repeated
    // `r` is refused even though both values agree.
    const std::pair<const char*, std::string> refused[] = {
        {"a count that is a flag", envelope({{"c", "x"}, {"k", "bytes"}, {"r", true}})},
        {"a negative count", envelope({{"c", "x"}, {"k", "bytes"}, {"r", -1}})},
        {"a fractional count", envelope({{"c", "x"}, {"k", "bytes"}, {"r", 1.5}})},
        {"a count as a text", envelope({{"c", "x"}, {"k", "bytes"}, {"r", "4"}})},
        {"bytes both in the message and following",
         envelope({{"c", "x"}, {"k", "bytes"}, {"y", "AA=="}, {"r", 4}})},
        {"a list both in the message and following",
         envelope({{"c", "x"}, {"b", json::object()}, {"l", "AA=="}, {"lk", "c"}, {"r", 4}})},
        {"no member named", envelope({{"c", "x"}, {"b", json::object()}, {"r", 4}})},
        {"two members named",
         envelope({{"c", "x"}, {"b", json::object()}, {"yk", "a"}, {"lk", "b"}, {"r", 4}})},
        {"a member name that is not a text",
         envelope({{"c", "x"}, {"b", json::object()}, {"yk", 1}, {"r", 4}})},
        {"over a member of the body", envelope({{"c", "x"}, {"b", {{"c", 1}}}, {"yk", "c"}, {"r", 4}})},
        {"a member of an array body", envelope({{"c", "x"}, {"b", json::array()}, {"yk", "c"}, {"r", 4}})},
        {"a whole body beside a body",
         envelope({{"c", "x"}, {"k", "bytes"}, {"b", json::object()}, {"r", 4}})},
        {"repeated", std::string(R"({"s":")") + secret + R"(","c":"x","k":"bytes","r":4,"r":4})"},
    };
    for (const auto& [name, text] : refused) EXPECT_FALSE(decode_call(text, secret)) << name;
}

// A page states the count of the bytes that follow; none past the largest buffer the web view
// holds is taken, and the page is told why (the message is its own, with the secret).
TEST(IpcWire, AStatedCountPastTheLargestBodyIsRefusedToThePageBeforeAnyByteIsRead) {
    // Takes the count as JSON, so that signed, unsigned and parsed numbers all go through the same
    // message.
    const auto stated = [](json count) {
        return envelope(
            {{"c", "write_temp_file"}, {"b", {{"fileName", "a"}}}, {"lk", "content"}, {"r", count}});
    };
    const auto largest = framework::wire::max_following_bytes;
    // The limit is inclusive: `largest` itself is taken, and `largest + 1` is the first count
    // refused below.
    ASSERT_TRUE(decode_call(stated(largest), secret));
    EXPECT_EQ(decode_call(stated(largest), secret)->follows->size, largest);
    // The large counts sit at the edges of 64-bit integers: 2^63 - 1 is the last that fits a
    // signed one, 2^63 needs an unsigned one, and 2^64 - 1 would turn into -1 if read as signed.
    // Each must be refused as too large, with its digits intact in the reason, and not as a
    // malformed count.
    for (const json count : {json(largest + 1), json(std::uint64_t{100'000'000'000}),
                             json(std::uint64_t{9'223'372'036'854'775'807u}), json(UINT64_MAX),
                             // 2^63 - 1 as a page's number becomes 2^63
                             json::parse("9223372036854775808")}) {
        auto call = decode_call(stated(count), secret);
        ASSERT_FALSE(call) << count;
        EXPECT_TRUE(call.error().for_page) << count;
        EXPECT_EQ(call.error().reason, "the call says " + count.dump() +
                                           " bytes follow; a call takes at most " + std::to_string(largest))
            << count;
    }
    // Without the secret nothing is told to the page, whatever the count.
    auto stranger = decode_call(json{{"s", "guess"}, {"c", "x"}, {"k", "bytes"}, {"r", 1e11}}.dump(), secret);
    ASSERT_FALSE(stranger);
    EXPECT_FALSE(stranger.error().for_page);
}

TEST(IpcWire, RepliesKeepTheKeyOrderOfTheValueAtEveryDepth) {
    // `OrderedJson` keeps the order of insertion while plain `json` sorts its keys. A reply that
    // went through `json` on the way would put "arch" before "platform" and "alpha" before "zeta".
    OrderedJson record;
    record["platform"] = "linux";
    record["arch"] = "x86_64";
    record["nested"]["zeta"] = 1;
    record["nested"]["alpha"] = OrderedJson::array({OrderedJson{{"y", 1}, {"b", 2}}});
    record["hostname"] = "h";
    EXPECT_EQ(
        encode_reply(true, record),
        R"({"ok":true,"v":{"platform":"linux","arch":"x86_64","nested":{"zeta":1,"alpha":[{"y":1,"b":2}]},"hostname":"h"}})");

    EXPECT_EQ(encode_reply(false, "读取配置文件失败: denied"),
              R"({"ok":false,"v":"读取配置文件失败: denied"})");
    EXPECT_EQ(encode_reply(true, nullptr), R"({"ok":true,"v":null})");
    // An error text with bytes that are not UTF-8 still makes a readable reply.
    EXPECT_EQ(encode_reply(false, std::string("bad \xff name")),
              "{\"ok\":false,\"v\":\"bad \xEF\xBF\xBD name\"}");
}

TEST(IpcWire, BinaryAnswersTravelAsBase64AndDecodeBack) {
    // All 256 byte values, so no byte can be lost or changed on the way unnoticed.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const std::string reply = encode_reply(true, OrderedJson::binary(all));
    const json parsed = json::parse(reply);
    // A binary answer stands in `y` and leaves `v` out, so the receiver can tell by the member
    // which kind it has.
    ASSERT_TRUE(parsed.contains("y"));
    EXPECT_FALSE(parsed.contains("v"));
    // The call direction reads the same text form back.
    auto call = decode_call(envelope({{"c", "x"}, {"k", "bytes"}, {"y", parsed["y"]}}), secret);
    ASSERT_TRUE(call);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(call->body), all);
    // An empty binary is still a binary: it gives an empty `y`, not a null `v`.
    EXPECT_EQ(encode_reply(true, OrderedJson::binary({})), R"({"ok":true,"y":""})");
}

TEST(IpcWire, TextsWrittenDirectlyMatchTheDocumentsOwnWriter) {
    // The nul is added as a character, since it would end a C string literal. The broken sequences
    // each fail in another way: E4 B8 lacks its third byte, C0 AF is a two-byte form of "/", ED A0
    // 80 is the surrogate U+D800, and F4 90 80 80 would be U+110000. The last text checks that a
    // quote is still escaped after a bad byte was replaced.
    const std::string texts[] = {
        "",
        "note-00001.txt",
        "报告 2024（终稿）.md",
        "emoji \xF0\x9F\x98\x80 and \x7F delete",
        "quote \" and backslash \\",
        std::string("controls \x01\x1F\b\f\n\r\t and nul ") + '\0' + "end",
        "lone byte \xFF here",
        "cut short \xE4\xB8",
        "overlong \xC0\xAF",
        "surrogate \xED\xA0\x80",
        "past the last code point \xF4\x90\x80\x80",
        "invalid \xFF then a quote \"",
    };
    for (const std::string& text : texts) {
        // Starts with a bracket to show that the string is appended and what was there before is
        // kept.
        std::string written = "[";
        append_json_string(written, text);
        // The library's writer is the reference: -1 gives compact output, `false` leaves non-ASCII
        // characters unescaped, and `replace` puts U+FFFD for invalid bytes. The number of
        // replacements per broken sequence has to agree as well.
        EXPECT_EQ(written,
                  "[" + OrderedJson(text).dump(-1, ' ', false, OrderedJson::error_handler_t::replace))
            << text;
    }

    const OrderedJson listing = OrderedJson::parse(R"([{"isDirectory":false,"name":"a"},{"name":"报告"}])");
    // The text goes into the reply as JSON, not as a quoted string, so both ways must give the
    // same characters.
    EXPECT_EQ(encode_text_reply(listing.dump()), encode_reply(true, listing));
}

TEST(IpcWire, AnAnswerGivenAsTextReachesAValueSinkAsItsValue) {
    std::vector<std::pair<bool, OrderedJson>> answers;
    // This sink takes values, not text, so `resolve_text` has to parse before it can answer.
    const auto sink = [&](bool ok, OrderedJson value) { answers.emplace_back(ok, std::move(value)); };
    framework::Responder(sink).resolve_text(R"([{"name":"b","isFile":true}])");
    // Text that does not parse reaches the sink as a failure with a fixed message, not as an
    // exception. The test reads `answers` without waiting, so each answer must be given before its
    // statement ends.
    framework::Responder(sink).resolve_text("[unfinished");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].first);
    EXPECT_EQ(answers[0].second.dump(), R"([{"name":"b","isFile":true}])");
    EXPECT_FALSE(answers[1].first);
    EXPECT_EQ(answers[1].second, "the answer is not JSON");
}

}  // namespace
