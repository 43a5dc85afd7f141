#pragma once
/// The relay's own bounds on what passes through it: body sizes both ways and the waits on the
/// remote origin. One value per relay, fixed when it starts; tests shorten them.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarnwick::vnc_proxy {

struct RelayLimits {
    /// A request body is held whole before it is sent (a redirect may send it again): a larger
    /// announced length is answered 413 before a byte of it is read, and a body without a
    /// length is cut off with 413 once it grows past this.
    std::uint64_t request_body_limit = 128u * 1024 * 1024;
    /// An answer body streams through, so memory does not grow with it; an origin announcing
    /// more than this is answered 502, and an unannounced body past it is cut off.
    std::uint64_t answer_body_limit = 1024u * 1024 * 1024;
    /// An answer whose body ends within this many bytes reaches the browser whole, with its
    /// length; a longer one streams as it arrives.
    std::size_t answer_held_whole = 1024 * 1024;
    /// From sending a request to the remote origin until the end of its answer's head.
    std::chrono::milliseconds upstream_head_timeout{60'000};
    /// The longest pause of the remote origin within an answer's body.
    std::chrono::milliseconds upstream_idle_timeout{60'000};
};

}  // namespace tarnwick::vnc_proxy
