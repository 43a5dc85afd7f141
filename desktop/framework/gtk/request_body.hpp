#pragma once
// The body a page sent with a request to the app's scheme, read as it arrives.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "framework/call_body_sink.hpp"

namespace framework::gtk {

/// Reads the whole body of `request` on the main loop, a megabyte a step; `done` gets the bytes
/// (none for a request without a body), or nothing when the body could not be read or is longer
/// than `limit`: then at most one byte past the limit is read. The room for the bytes grows as
/// they come. Keeps `request` alive until then.
/// WebKit ends the process when asked for a body that holds a blob (a `Blob`, a form with a file),
/// before anything can be checked: only requests to an address that no page script knows may come
/// here, which the bindings' isolated half alone posts to, always with plain bytes.
void read_request_body(WebKitURISchemeRequest* request, std::uint64_t limit,
                       std::function<void(std::optional<std::vector<std::uint8_t>>)> done);

/// Reads the body of `request` in the same steps, passing each read on to `sink` as it comes,
/// for a call that stated `count` bytes. `done` gets the call's answer from the sink (or the
/// sink's failure), or nothing when the body was not `count` bytes long or could not be read:
/// the sink is then dropped, which leaves nothing of the body behind, and at most one byte past
/// the count is read. The same rule on blobs applies.
void feed_request_body(WebKitURISchemeRequest* request, std::uint64_t count,
                       std::unique_ptr<CallBodySink> sink,
                       std::function<void(std::optional<common::result<OrderedJson>>)> done);

}  // namespace framework::gtk
