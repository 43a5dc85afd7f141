/*
 * Turns each record into one short line and writes it to a stream the sink borrows and does not
 * close. The spdlog base class calls both overrides with its mutex held, so they take no lock
 * themselves.
 */
#include "base/terminal_sink.hpp"

#include "common/text.hpp"

namespace tarnwick::base {

std::string terminal_line(std::string_view formatted, std::size_t max_chars) {
    // Trailing line ends go first, or the one the formatter appends would be found below and mark
    // a one-line record as cut.
    while (!formatted.empty() && (formatted.back() == '\n' || formatted.back() == '\r'))
        formatted.remove_suffix(1);
    const std::size_t end_of_line = formatted.find('\n');
    std::string_view line = formatted.substr(0, end_of_line);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool cut = end_of_line != std::string_view::npos;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        // Tested only while bytes remain: with a limit of 3, "abc" passes whole and "abcd" becomes
        // "abc…".
        if (chars == max_chars) {
            cut = true;
            break;
        }
        // A byte that starts no valid sequence counts as one character; it is never split.
        const std::size_t length = common::utf8_sequence_length(line, i);
        i += length == 0 ? 1 : length;
        ++chars;
    }
    std::string out(line.substr(0, i));
    if (cut) out += "…";
    out += '\n';
    return out;
}

TerminalSink::TerminalSink(std::FILE* stream) : m_stream(stream) {}

void TerminalSink::sink_it_(const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    const std::string line = terminal_line(std::string_view(formatted.data(), formatted.size()));
    std::fwrite(line.data(), 1, line.size(), m_stream);
}

void TerminalSink::flush_() {
    std::fflush(m_stream);
}

}  // namespace tarnwick::base
