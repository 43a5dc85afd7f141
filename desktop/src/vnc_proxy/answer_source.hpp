#pragma once
/// Where a relayed answer comes from: a kept-alive connection to the target or the libcurl
/// driver. Either fills the browser's head as the target's head arrives and then hands the body
/// out piece by piece, reading on only when asked, so a body streams through with bounded memory.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "vnc_proxy/answer_head.hpp"
#include "vnc_proxy/relay_limits.hpp"

namespace tarnwick::vnc_proxy {

/// Why a forward failed: before the answer's head arrived, or while reading its body.
struct ForwardError {
    enum class Stage { send, body };
    Stage stage = Stage::send;
    std::string description;
};

/// The next piece of an answer's body.
struct AnswerPiece {
    /// Valid until the next call to `next`.
    std::string_view bytes;
    /// The body is complete (after `bytes`).
    bool end = false;
    /// The body could not be read in full.
    std::optional<std::string> error;
};

class AnswerSource {
  public:
    virtual ~AnswerSource() = default;
    /// Sends the request and reads the answer's head into the head given at construction.
    virtual boost::asio::awaitable<std::optional<ForwardError>> start() = 0;
    /// The next piece of the body; only called while the head says there is one.
    virtual boost::asio::awaitable<AnswerPiece> next() = 0;
    /// The answer has been passed on (`whole`) or abandoned; a kept-alive connection to the
    /// target goes back to its pool only after a whole answer.
    virtual void finish(bool whole) = 0;
};

/// How a relayed answer ended for the browser's connection.
enum class Passed {
    /// The whole answer went out; the connection may serve another request.
    whole,
    /// The answer went out and the connection must close (the target or the browser asked so).
    close,
    /// The connection broke off in the middle of the answer, or must be cut: nothing more on it.
    broken,
};

/// Runs `source` and passes its answer on to `browser`: a bare 502 when the target cannot be
/// reached or its body fails before anything went out, the head and the body otherwise, held
/// whole up to the limits' size and streamed beyond it. Logs each failure with its line.
/// `held` is the connection's buffer for small bodies, kept between its requests.
boost::asio::awaitable<Passed> pass_answer(boost::asio::ip::tcp::socket& browser, AnswerSource& source,
                                           AnswerHead& head, const RelayLimits& limits, bool keep_alive,
                                           std::string& held);

}  // namespace tarnwick::vnc_proxy
