#pragma once
/// The heads the relay writes itself: the browser's answer built line by line as the target's
/// head arrives (with the framing lines the relay owns), and the bare statuses of its refusals.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::vnc_proxy {

/// Whether a browser's header line stays behind instead of going on to the target.
bool dropped_towards_target(std::string_view name);
/// Whether a target's header line stays behind instead of going on to the browser.
bool dropped_towards_browser(std::string_view name);

/// Whether an origin's status may go on to the browser: a three-digit code from 100 to 599.
constexpr bool is_passable_status(long status) {
    return status >= 100 && status <= 599;
}
/// Why an answer with any other status is refused.
inline constexpr std::string_view k_malformed_status =
    "the answer's status is not a three-digit code from 100 to 599";

/// The browser's answer head. Its text is kept between answers of a connection, so that
/// building one allocates nothing once the connection has warmed up.
class AnswerHead {
  public:
    /// Starts a head for `status`. For a HEAD request or a status without a body, the target's
    /// length lines pass unchanged and nothing follows the head.
    void start(unsigned status, bool head_request);
    /// One line of the target's head, in its order.
    void line(std::string_view name, std::string_view value);

    /// Ends the head of an answer without a body (HEAD, 1xx, 204, 304).
    void finish_bodiless();
    /// Ends the head of a body of `length` bytes.
    void finish_with_length(std::uint64_t length);
    /// Ends the head of a body that streams in chunks.
    void finish_chunked();

    unsigned status() const { return m_status; }
    bool has_body() const { return m_has_body; }
    /// The length the target announced, when it named one.
    const std::optional<std::uint64_t>& announced_length() const { return m_announced; }
    /// A copied `connection` line asks to close after this answer.
    bool closes() const { return m_closes; }
    const std::string& text() const { return m_text; }

  private:
    std::string m_text;
    unsigned m_status = 0;
    bool m_has_body = true;
    bool m_closes = false;
    std::optional<std::uint64_t> m_announced;
};

/// A bare status with an empty body, as the relay answers its refusals and failures.
std::string bare_answer(unsigned status, bool keep_alive);
/// A status with a plain-text body (the handshake rejections).
std::string text_answer(unsigned status, std::string_view body, bool keep_alive);

}  // namespace tarnwick::vnc_proxy
