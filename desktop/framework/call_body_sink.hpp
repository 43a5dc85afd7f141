#pragma once
/// Where the bytes that follow a call go as they arrive, for a command that writes them out
/// itself: a file's content of any size is then never held whole in memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/result.hpp"
#include "framework/ipc.hpp"

namespace framework {

class CallBodySink {
  public:
    /// Dropped before `finish`, the sink throws away what it was given and leaves nothing behind:
    /// the body was cut short, ran past its count, or the page went away.
    virtual ~CallBodySink() = default;
    /// The next bytes of the body, in order. A failure ends the call with its text as the rejection.
    virtual common::status write(std::span<const std::uint8_t> bytes) = 0;
    /// Every byte came: the answer of the call.
    virtual common::result<OrderedJson> finish() = 0;
};

/// Where a call's bytes land when a command takes them as they arrive.
struct CallBodyTarget {
    const std::string& command;
    const std::string& member;  ///< the member the bytes fill, empty for the whole body
    const Body& body;           ///< the call's body without its bytes
    const std::string& window_label;
};

/// Opens the sink for a call whose bytes follow; a null sink when the command takes its bytes
/// whole (they are then collected and the call dispatched as usual). A failure is the call's
/// rejection, given before any byte is read.
using CallBodySinkOpener =
    std::function<common::result<std::unique_ptr<CallBodySink>>(const CallBodyTarget& target)>;

}  // namespace framework
