// GCC 12 takes a coroutine frame's own allocation and release for a mismatched pair once it
// inlines both (a false positive; the frames are Asio's own).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <array>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/net/as_result.hpp"
#include "vnc_proxy/answer_source.hpp"
#include "vnc_proxy/console.hpp"

namespace tarnwick::vnc_proxy {

namespace asio = boost::asio;

namespace {

using common::net::as_result;

// Completes once all the buffers are written or the write fails; an error comes back as false, so
// callers branch on it.
template <class Buffers>
asio::awaitable<bool> send(asio::ip::tcp::socket& browser, const Buffers& buffers) {
    auto [error, written] = co_await asio::async_write(browser, buffers, as_result);
    (void)written;
    co_return !error;
}

// One piece of a chunked body: its size line, the bytes, the line end.
asio::awaitable<bool> send_chunk(asio::ip::tcp::socket& browser, std::string_view bytes,
                                 std::string_view before = {}) {
    // An empty chunk would read as the end of the chunked body, so without bytes only `before` is
    // written.
    if (bytes.empty()) co_return co_await send(browser, asio::buffer(before));
    // Room for the 16 hex digits of a 64-bit size and the line end, 18 characters at most; 4096
    // bytes give "1000" and the line end.
    std::array<char, 24> size_line{};
    const auto end = fmt::format_to_n(size_line.data(), size_line.size(), "{:x}\r\n", bytes.size()).out;
    const std::array<asio::const_buffer, 4> pieces = {
        asio::buffer(before),
        asio::buffer(size_line.data(), static_cast<std::size_t>(end - size_line.data())), asio::buffer(bytes),
        asio::buffer("\r\n", 2)};
    co_return co_await send(browser, pieces);
}

}  // namespace

// Works in two phases. While nothing has been sent, the body gathers in `held` and a failure can
// still become a 502; once the head is out, pieces are relayed as they come. Each return is
// preceded by one `source.finish`, told whether the answer went through completely. The caller
// reads another request only after `Passed::whole`.
asio::awaitable<Passed> pass_answer(asio::ip::tcp::socket& browser, AnswerSource& source, AnswerHead& head,
                                    const RelayLimits& limits, bool keep_alive, std::string& held) {
    // Set while nothing has gone out: the browser then gets a bare 502 and this line is logged.
    std::string refusal;
    const auto body_failure = [](std::string_view description) {
        return fmt::format("读取响应体失败: {}", description);
    };
    const Passed done = keep_alive ? Passed::whole : Passed::close;
    std::optional<std::uint64_t> announced;
    bool streaming = false;
    // The buffer belongs to the browser connection and still holds what the previous answer left
    // in it.
    held.clear();

    if (std::optional<ForwardError> failure = co_await source.start()) {
        refusal = failure->stage == ForwardError::Stage::body
                      ? body_failure(failure->description)
                      : fmt::format("HTTP 转发失败: {}", failure->description);
    } else if (!head.has_body()) {
        head.finish_bodiless();
        const bool sent = co_await send(browser, asio::buffer(head.text()));
        source.finish(sent);
        co_return !sent ? Passed::broken : head.closes() ? Passed::close : done;
    } else {
        announced = head.announced_length();
        // Checked before the head goes out, while a refusal can still be sent.
        if (announced && *announced > limits.answer_body_limit) {
            refusal = body_failure(fmt::format("the answer announces {} bytes, over the relay's limit of {}",
                                               *announced, limits.answer_body_limit));
        }
        // A body that ends soon goes out whole with its length; a longer one streams.
        streaming = refusal.empty() && announced && *announced > limits.answer_held_whole;
        // Gathers a body of unknown or small length. With a hold limit of 1000, a body of 600 and
        // 300 bytes goes out whole with length 900; at 600 and 600 without an end, 1200 passes the
        // limit and streaming starts.
        while (refusal.empty() && !streaming) {
            AnswerPiece piece = co_await source.next();
            if (piece.error) {
                refusal = body_failure(*piece.error);
                break;
            }
            held.append(piece.bytes);
            if (piece.end) {
                // The length is the count of bytes gathered, so it holds even when the origin
                // announced none.
                head.finish_with_length(held.size());
                const std::array<asio::const_buffer, 2> whole = {asio::buffer(head.text()),
                                                                 asio::buffer(held)};
                const bool sent = co_await send(browser, whole);
                source.finish(sent);
                co_return !sent ? Passed::broken : head.closes() ? Passed::close : done;
            }
            streaming = held.size() > limits.answer_held_whole;
        }
    }
    // The origin's head was never sent, so its wish to close has no say here and the browser
    // connection can stay open.
    if (!refusal.empty()) {
        print_failure_line(refusal);
        source.finish(false);
        const std::string answer = bare_answer(502, keep_alive);
        const bool sent = co_await send(browser, asio::buffer(answer));
        co_return sent ? done : Passed::broken;
    }

    // From here the browser has the head: a failure can only cut the connection.
    const bool chunked = !announced;
    if (chunked) {
        head.finish_chunked();
    } else {
        head.finish_with_length(*announced);
    }
    const Passed finished = head.closes() ? Passed::close : done;
    bool sent = false;
    if (chunked) {
        // The head travels in front of the first chunk in a single write. `held` is not empty
        // here, as only passing the hold limit leads to chunked streaming.
        sent = co_await send_chunk(browser, held, head.text());
    } else {
        const std::array<asio::const_buffer, 2> first = {asio::buffer(head.text()), asio::buffer(held)};
        sent = co_await send(browser, first);
    }
    // Bytes already held count towards the limit. The buffer is cleared only after the write that
    // reads from it.
    std::uint64_t total = held.size();
    held.clear();
    while (sent) {
        AnswerPiece piece = co_await source.next();
        if (piece.error) {
            print_failure_line(body_failure(*piece.error));
            break;
        }
        total += piece.bytes.size();
        // An announced length was checked earlier; here the size shows only as pieces arrive. With
        // a limit of 100 and 90 bytes passed on, a piece of 20 is dropped and the answer cut.
        if (chunked && total > limits.answer_body_limit) {
            print_failure_line(body_failure(
                fmt::format("the answer grew past the relay's limit of {} bytes", limits.answer_body_limit)));
            break;
        }
        if (!piece.bytes.empty()) {
            if (chunked) {
                sent = co_await send_chunk(browser, piece.bytes);
            } else {
                sent = co_await send(browser, asio::buffer(piece.bytes));
            }
        }
        // Tested after the bytes are sent, because the last piece may carry data as well as the
        // end mark.
        if (sent && piece.end) {
            if (chunked && !co_await send(browser, asio::buffer("0\r\n\r\n", 5))) break;
            source.finish(true);
            co_return finished;
        }
    }
    // Reached after a source error, an exceeded limit or a failed write. The closing chunk is held
    // back, so a browser reading chunks can tell that the body was cut short.
    source.finish(false);
    co_return Passed::broken;
}

}  // namespace tarnwick::vnc_proxy
