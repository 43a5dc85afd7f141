#pragma once
/// Strict reading of the named arguments of one call, for the shell's commands and the page
/// facilities alike. Each reader answers the value or the refusal text
/// "invalid args `{key}` for command `{command}`: {detail}"; an absent or null optional member
/// keeps its default, a member of the wrong kind is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "framework/ipc.hpp"

namespace framework {

class CallArgs {
  public:
    /// `body` must outlive the reader.
    CallArgs(std::string command, const Body& body) : m_command(std::move(command)), m_body(body) {}

    const std::string& command() const { return m_command; }

    common::result<std::string> text(const std::string& key) const;
    common::result<std::optional<std::string>> optional_text(const std::string& key) const;
    /// A path or URL: a text that holds no NUL character, which the system calls would take as its end
    /// while the scope saw the whole text.
    common::result<std::string> location(const std::string& key) const;
    common::result<std::optional<std::string>> optional_location(const std::string& key) const;
    common::result<bool> flag(const std::string& key) const;
    common::result<std::optional<bool>> optional_flag(const std::string& key) const;
    /// A non-negative 64-bit integer; negative and fractional numbers are refused.
    common::result<std::uint64_t> count(const std::string& key) const;
    common::result<std::optional<std::uint64_t>> optional_count(const std::string& key) const;
    /// An array of integers 0 to 255, or such a list the page sent as Base64 (`byte_list_subtype`).
    common::result<std::vector<std::uint8_t>> byte_list(const std::string& key) const;
    /// Bytes: the whole body when the call carries raw bytes, else the member as bytes (the
    /// bindings' form) or as an array of integers 0 to 255.
    common::result<std::vector<std::uint8_t>> bytes(const std::string& key) const;
    /// Optional bytes, as `bytes`; nothing when absent or null.
    common::result<std::optional<std::vector<std::uint8_t>>> optional_bytes(const std::string& key) const;
    /// The raw value of a required key, for kinds decoded by their owner.
    common::result<const nlohmann::json*> required_value(const std::string& key) const;
    /// The raw value of an optional key; null when absent or null.
    common::result<const nlohmann::json*> optional_value(const std::string& key) const;

    /// "invalid args `{key}` for command `{command}`: {detail}".
    std::string invalid_args(std::string_view key, std::string_view detail) const;
    /// The decoder's description of a value of the wrong type: "invalid type: {found}, expected {expected}".
    static std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

  private:
    /// The member under `key`: null when absent or null; refuses when the body is raw bytes.
    common::result<const nlohmann::json*> member(const std::string& key) const;
    common::result<const nlohmann::json*> present_member(const std::string& key) const;
    common::result<std::vector<std::uint8_t>> bytes_of(const std::string& key,
                                                       const nlohmann::json& value) const;

    std::string m_command;
    const Body& m_body;
};

}  // namespace framework
