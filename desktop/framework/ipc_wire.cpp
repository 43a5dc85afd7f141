/*
 * Translates a page's message text into a Call, and answers into JSON text. `decode_call` checks
 * the envelope's members, then the secret, then the command, and only then interprets the body.
 * Bytes come inside the message as Base64, or are announced by a count; in that case the Call is
 * returned with `follows` set, and `fill_following` has to put the bytes in place before the body
 * is complete. A message that breaks the rules gives a Refusal with its reason.
 */
#include "framework/ipc_wire.hpp"

#include <algorithm>
#include <array>
#include <random>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "common/text.hpp"

namespace framework::wire {

namespace {

using nlohmann::json;

// The flag is false for each refusal made here; the size limit in `decode_call` builds its own
// with true.
tl::unexpected<Refusal> refuse(std::string reason) {
    return tl::unexpected(Refusal{std::move(reason), false});
}

// The envelope's own members; each may appear once.
constexpr std::array<std::string_view, 9> envelope_keys = {"s", "c", "k", "b", "y", "yk", "l", "lk", "r"};

// The type is tested first because `get_ref` throws on a value that is not a string.
common::result<std::vector<std::uint8_t>> bytes_of(const json& encoded) {
    if (!encoded.is_string()) return common::fail("the bytes are not a Base64 text");
    auto decoded = common::base64_decode_strict(encoded.get_ref<const std::string&>());
    if (!decoded) return common::fail("the bytes are not Base64: " + decoded.error());
    return std::vector<std::uint8_t>(decoded->begin(), decoded->end());
}

// A call whose bytes follow: the message names where they go and carries none of them.
tl::expected<Call, Refusal> decode_following(Call call, json& message, const std::string& kind,
                                             std::uint64_t size) {
    // Bytes inside the message as well would give the call two sources for them.
    if (message.contains("y") || message.contains("l"))
        return refuse("bytes that follow are not in the message");
    const auto bytes_key = message.find("yk");
    const auto list_key = message.find("lk");
    if (kind == "bytes") {
        if (bytes_key != message.end() || list_key != message.end() || message.contains("b"))
            return refuse("a bytes message carries exactly its bytes");
        call.body = std::vector<std::uint8_t>();
        // An empty member name makes `fill_following` replace the whole body with the bytes.
        call.follows = FollowingBytes{{}, false, size};
        return call;
    }
    if (kind != "json") return refuse("the message has an unknown body kind");
    // The two sides are equal when both names are present or both are missing. Exactly one has to
    // be there, and which one it is decides whether the bytes are marked as a list.
    if ((bytes_key == message.end()) == (list_key == message.end()))
        return refuse("bytes that follow need one member name");
    const auto& key = bytes_key != message.end() ? *bytes_key : *list_key;
    if (!key.is_string()) return refuse("bytes that follow need one member name");
    // Moving `b` out leaves `key` valid, since it refers to another member of the message. A
    // missing or null body becomes an empty object, so the bytes have somewhere to go.
    json body = message.contains("b") ? std::move(message["b"]) : json::object();
    if (body.is_null()) body = json::object();
    if (!body.is_object()) return refuse("bytes can only be a member of an object body");
    const auto& name = key.get_ref<const std::string&>();
    // Refused here because `fill_following` assigns by name and would overwrite the page's own
    // value.
    if (body.contains(name)) return refuse("the member of the bytes is already in the body");
    call.follows = FollowingBytes{name, list_key != message.end(), size};
    call.body = std::move(body);
    return call;
}

}  // namespace

// Puts the announced bytes where `decode_following` said they belong. The record is moved out and
// cleared first, so a second call leaves the body alone.
void fill_following(Call& call, std::vector<std::uint8_t> bytes) {
    if (!call.follows) return;
    const FollowingBytes follows = std::move(*call.follows);
    call.follows.reset();
    if (follows.member.empty()) {
        call.body = std::move(bytes);
        return;
    }
    auto* body = std::get_if<json>(&call.body);
    if (body == nullptr) return;
    (*body)[follows.member] =
        follows.list ? json::binary(std::move(bytes), byte_list_subtype) : json::binary(std::move(bytes));
}

// Four draws of eight hex digits each give 32 characters. The zero padding keeps the length fixed:
// a draw of 255 is written as 000000ff.
std::string random_token() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", random());
    return token;
}

// Goes through all of `expected` wherever the first difference is, so the time taken does not tell
// how much of the start matched. Differences are only ever added with OR: for "ab" against "abc"
// the length sets the first bit and nothing later clears it. An empty `expected` matches nothing,
// not even an empty `given`.
bool same_secret(std::string_view given, std::string_view expected) {
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= a ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0 && !expected.empty();
}

tl::expected<Call, Refusal> decode_call(std::string_view text, std::string_view secret) {
    // The envelope is flat: a repeated or unknown member at its top level is refused, the body
    // below it is taken as the JSON reader gives it.
    bool repeated = false;
    bool unknown = false;
    // Repeats have to be caught while parsing, because the finished object holds one value for a
    // key and no longer shows that there were two.
    std::array<bool, envelope_keys.size()> seen{};
    const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
        // Depth 1 is the envelope itself. In {"c":"x","b":{"c":1}} the inner "c" is reported at
        // depth 2, so it counts neither as repeated nor as unknown.
        if (depth == 1 && event == json::parse_event_t::key) {
            const auto& key = parsed.get_ref<const std::string&>();
            std::size_t i = 0;
            while (i < envelope_keys.size() && envelope_keys[i] != key) ++i;
            if (i == envelope_keys.size()) {
                unknown = true;
            } else {
                repeated = repeated || seen[i];
                seen[i] = true;
            }
        }
        // False would make the parser drop the element; the flags are judged after parsing
        // instead.
        return true;
    };
    json message = json::parse(text.begin(), text.end(), check, false);
    if (message.is_discarded()) return refuse("the message is not JSON");
    if (!message.is_object()) return refuse("the message is not an object");
    if (repeated) return refuse("the message repeats a member");
    if (unknown) return refuse("the message has an unknown member");

    // What the message asks for is not looked at until the secret has matched.
    const auto secret_member = message.find("s");
    if (secret_member == message.end() || !secret_member->is_string() ||
        !same_secret(secret_member->get_ref<const std::string&>(), secret)) {
        return refuse("the message lacks the launch secret");
    }
    const auto command = message.find("c");
    if (command == message.end() || !command->is_string() || command->get_ref<const std::string&>().empty())
        return refuse("the message names no command");

    const auto kind_member = message.find("k");
    // A missing kind means "json". One that is not a string becomes an empty text, which matches
    // neither kind and is refused.
    const std::string kind = kind_member == message.end() ? "json"
                             : kind_member->is_string()   ? kind_member->get<std::string>()
                                                          : "";
    const auto bytes_member = message.find("y");
    const auto bytes_key = message.find("yk");
    Call call{command->get<std::string>(), json::object(), std::nullopt};

    if (const auto follows = message.find("r"); follows != message.end()) {
        // Negative numbers and fractions are not unsigned to the JSON reader, so -1 and 1.5 are
        // refused before the count is read.
        if (!follows->is_number_unsigned()) return refuse("bytes that follow need their count");
        const auto size = follows->get<std::uint64_t>();
        // Judged by the announced count alone, before the bytes are taken; a count equal to the
        // limit passes.
        if (size > max_following_bytes) {
            return tl::unexpected(
                Refusal{fmt::format("the call says {} bytes follow; a call takes at most {}", size,
                                    max_following_bytes),
                        true});
        }
        return decode_following(std::move(call), message, kind, size);
    }
    if (kind == "bytes") {
        if (bytes_member == message.end() || bytes_key != message.end() || message.contains("b"))
            return refuse("a bytes message carries exactly its bytes");
        auto bytes = bytes_of(*bytes_member);
        if (!bytes) return refuse(bytes.error());
        call.body = std::move(*bytes);
        return call;
    }
    if (kind != "json") return refuse("the message has an unknown body kind");

    json body = message.contains("b") ? std::move(message["b"]) : json::object();
    // The text and the name come as a pair: either one alone is refused, and with neither the body
    // stays as it was sent.
    if (bytes_member != message.end() || bytes_key != message.end()) {
        if (bytes_member == message.end() || bytes_key == message.end() || !bytes_key->is_string())
            return refuse("bytes in a body need both their text and their member name");
        if (body.is_null()) body = json::object();
        if (!body.is_object()) return refuse("bytes can only be a member of an object body");
        auto bytes = bytes_of(*bytes_member);
        if (!bytes) return refuse(bytes.error());
        body[bytes_key->get<std::string>()] = json::binary(std::move(*bytes));
    }
    // A list of byte numbers sent as Base64 stays bytes, marked as a list: the command's list
    // reader takes it as it takes a JSON array of the same numbers.
    const auto list_member = message.find("l");
    const auto list_key = message.find("lk");
    if (list_member != message.end() || list_key != message.end()) {
        if (list_member == message.end() || list_key == message.end() || !list_key->is_string())
            return refuse("a byte list in a body needs both its text and its member name");
        if (body.is_null()) body = json::object();
        if (!body.is_object()) return refuse("a byte list can only be a member of an object body");
        const auto& key = list_key->get_ref<const std::string&>();
        // This also catches a name the step above has just filled: with "yk" and "lk" both "data",
        // the list is refused.
        if (body.contains(key)) return refuse("the byte list's member is already in the body");
        auto bytes = bytes_of(*list_member);
        if (!bytes) return refuse(bytes.error());
        body[key] = json::binary(std::move(*bytes), byte_list_subtype);
    }
    call.body = std::move(body);
    return call;
}

// Writes a successful binary value as Base64 under "y", and anything else as JSON under "v". Only
// the outermost value is tested: binary deeper inside, or in a rejection, is written by `dump` as
// an object listing its bytes.
std::string encode_reply(bool ok, const OrderedJson& value) {
    if (ok && value.is_binary()) {
        const auto& data = value.get_binary();
        return R"({"ok":true,"y":")" +
               common::base64_encode(
                   std::string_view(reinterpret_cast<const char*>(data.data()), data.size())) +
               "\"}";
    }
    std::string text = ok ? R"({"ok":true,"v":)" : R"({"ok":false,"v":)";
    // Text that is not UTF-8 gets replacement characters; with the default handler `dump` would
    // throw and there would be no reply.
    text += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    text += '}';
    return text;
}

// Puts the text in unchecked, so it must be one well-formed JSON value: [1,2] becomes
// {"ok":true,"v":[1,2]}. The extra byte reserved is for the closing brace.
std::string encode_text_reply(std::string_view json_text) {
    constexpr std::string_view head = R"({"ok":true,"v":)";
    std::string text;
    text.reserve(head.size() + json_text.size() + 1);
    text += head;
    text += json_text;
    text += '}';
    return text;
}

// Adds to what `out` already holds. The cast to unsigned matters where char is signed: the bytes
// of a non-ASCII letter would be negative, count as below 0x20 and send the text the slower way.
void append_json_string(std::string& out, std::string_view text) {
    // Nearly every text (a file name, say) is UTF-8 with nothing to escape, which the document's
    // writer copies as it is; any other goes through that writer.
    const bool plain =
        std::none_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }) &&
        common::is_valid_utf8(text);
    // For example, a"b needs its quote escaped and is appended as "a\"b".
    if (!plain) {
        out += OrderedJson(std::string(text)).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

}  // namespace framework::wire
