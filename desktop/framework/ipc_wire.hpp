#pragma once
/// The text form of calls and replies between the page bindings and the native side. The window
/// code only turns the page's value into this text and the reply text back into a page value.
///
/// A call:  {"s": launch secret, "c": command, "k": "json" | "bytes", "b": body,
///           "y": Base64 bytes (optional), "yk": member name of those bytes (optional),
///           "l": a list of byte numbers as Base64 (optional), "lk": its member name (optional)}
/// Bytes become a binary member; a byte list a binary member of `byte_list_subtype`.
/// With "r": N the N bytes that "yk", "lk" or kind "bytes" name are not in the message: they
/// follow as the raw body of a request to the app's scheme (`CallBodies`), and the reply to the
/// message is the address to send them to.
/// A reply: {"ok": true | false, "v": value}, or {"ok": true, "y": Base64} for an answer of bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/ipc.hpp"

namespace framework::wire {

/// The most bytes one call may say follow: the largest buffer the web view holds (4 GiB), so no
/// command is ever given more. A count above it is refused before anything is read.
inline constexpr std::uint64_t max_following_bytes = std::uint64_t{1} << 32;

/// Where the bytes of a call go once they follow: the whole body, or a member of it.
struct FollowingBytes {
    std::string member;      ///< empty for the whole body
    bool list = false;       ///< the member is a list of byte numbers (`byte_list_subtype`)
    std::uint64_t size = 0;  ///< how many bytes the message said follow
};

/// A decoded call: the command name and its body, which lacks `follows` until its bytes come.
struct Call {
    std::string command;
    Body body;
    std::optional<FollowingBytes> follows;
};

/// Puts the bytes that followed into the call's body where the message said they go.
void fill_following(Call& call, std::vector<std::uint8_t> bytes);

/// Why a call text was refused.
struct Refusal {
    std::string reason;
    /// The call carries the secret and is well formed but asks for more than any command takes:
    /// the page is answered with `reason` as the call's rejection. Otherwise the reason is for the
    /// log only, never for the page.
    bool for_page = false;
};

/// Decodes one call text. Anything but a well-formed call carrying `secret` is refused.
tl::expected<Call, Refusal> decode_call(std::string_view text, std::string_view secret);

/// Encodes the answer of a call, keeping the key order of `value` at every depth. A binary
/// value answers bytes; texts that are not UTF-8 are sent with replacement characters.
std::string encode_reply(bool ok, const OrderedJson& value);

/// Encodes the resolving answer of a call that is already JSON text (`Responder::resolve_text`).
std::string encode_text_reply(std::string_view json_text);

/// Appends `text` as a JSON string, exactly as `encode_reply` writes a text: the same escapes, and
/// replacement characters where it is not UTF-8.
void append_json_string(std::string& out, std::string_view text);

/// 32 random hex digits from the system's source: the launch secret, the token of a body.
std::string random_token();

/// Whether two texts are equal, in a time that does not depend on where they differ.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace framework::wire
