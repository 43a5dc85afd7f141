#pragma once
/// One call from a page to the native side, and the way it is answered.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework {

/// An answer or event payload. Objects keep the order their keys were written in, so a record
/// reaches the page in its declared key order; plain nlohmann::json values convert implicitly.
using OrderedJson = nlohmann::ordered_json;

/// The body of a call: a JSON value (normally an object of named arguments) or raw bytes.
using Body = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

/// The subtype of a binary member that the page sent as a list of byte numbers: its readers take
/// it as that list, without ten million JSON numbers to build and free for a file's content.
inline constexpr std::uint64_t byte_list_subtype = 1;

/// Answers one call exactly once; later answers are ignored. Usable from any thread.
class Responder {
  public:
    using Sink = std::function<void(bool ok, OrderedJson value)>;
    /// Takes a resolving answer that is already JSON text, as it is; the text is valid during the call only.
    using TextSink = std::function<void(std::string_view json_text)>;
    /// Without a `text_sink`, an answer given as text is read into a value for `sink`.
    explicit Responder(Sink sink, TextSink text_sink = {})
        : m_sink(std::move(sink)), m_text_sink(std::move(text_sink)) {}
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    /// Resolves the page's promise with `value`.
    void resolve(OrderedJson value) { answer(true, std::move(value)); }
    /// Resolves the page's promise with the value that `json_text` (one well-formed JSON value)
    /// writes: a long answer written as it is built reaches the page with no document between.
    /// The text is taken before this returns.
    void resolve_text(std::string_view json_text);
    /// Rejects the page's promise with `value` (a JSON string stays a string).
    void reject(OrderedJson value) { answer(false, std::move(value)); }
    /// Whether an answer was already given.
    bool answered() const;

  private:
    void answer(bool ok, OrderedJson value);
    Sink m_sink;
    TextSink m_text_sink;
    std::shared_ptr<std::once_flag> m_once = std::make_shared<std::once_flag>();
    std::shared_ptr<std::atomic<bool>> m_answered = std::make_shared<std::atomic<bool>>(false);
};

/// A call as the dispatcher hands it on.
struct Invocation {
    std::string command;
    Body body;
    std::string window_label;
    std::shared_ptr<Responder> responder;
};

/// The message of an exception that escaped a body; logged as "command {command} failed: {message}".
std::string exception_message(const std::string& command, std::exception_ptr error);

/// Runs the body of a call. An exception escaping it rejects the call with its message (and is
/// logged), so no call is left pending; a call already answered stays as it was.
void run_guarded(const std::string& command, Responder& responder, const std::function<void()>& body);

/// Reads a named member of an object body; null when absent or when the body is not an object.
const nlohmann::json* body_member(const Body& body, const std::string& key);

}  // namespace framework
