#pragma once
/// Holds the answer of a call given while the message handler still runs, so that the handler
/// returns it itself. Nearly every facility call answers while it is dispatched; handing such an
/// answer to the main loop instead adds an idle turn to each round trip (a fifth of a no-op call
/// in the bridge benchmark) and keeps the reply past the handler for no reason.

#include <mutex>
#include <optional>
#include <string>

namespace framework {

class AnswerInHandler {
  public:
    /// Keeps `reply_text` when the handler still runs and answers true; false once it has returned,
    /// when the caller hands the answer over itself. Any thread may call it.
    bool keep(std::string& reply_text) {
        const std::lock_guard lock(m_mutex);
        if (m_returned) return false;
        m_kept = std::move(reply_text);
        return true;
    }

    /// Called by the handler as it returns: the answer kept until then, if any. Answers given after
    /// this are refused by `keep`.
    std::optional<std::string> handler_returns() {
        const std::lock_guard lock(m_mutex);
        m_returned = true;
        return std::move(m_kept);
    }

  private:
    std::mutex m_mutex;
    bool m_returned = false;
    std::optional<std::string> m_kept;
};

}  // namespace framework
