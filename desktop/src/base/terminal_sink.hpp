#pragma once
/// The terminal's view of the shell's log when it shows warnings and errors only: one line per
/// record, cut to a width a terminal shows whole. The log files keep every record in full.

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

namespace tarnwick::base {

/// Characters (code points) of one terminal line, past which it is cut.
inline constexpr std::size_t terminal_line_chars = 200;

/// The first line of a formatted record, at most `max_chars` characters, with "…" where anything
/// was left out (later lines such as a stack, or the end of a long line); a line feed at the end.
std::string terminal_line(std::string_view formatted, std::size_t max_chars = terminal_line_chars);

class TerminalSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    /// Writes to `stream`, which outlives the sink (the terminal's own standard output).
    explicit TerminalSink(std::FILE* stream);

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

  private:
    std::FILE* m_stream;
};

}  // namespace tarnwick::base
