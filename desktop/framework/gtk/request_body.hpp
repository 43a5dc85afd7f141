#pragma once
// The body a page sent with a request to the app's scheme, read as it arrives.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "framework/body_feed.hpp"

namespace framework::gtk {

/// Reads the body of `request` to its end into `feed` on the main loop, a megabyte a step, and
/// stops early once the feed takes no more (its count overrun, or its sink failed); `done` gets
/// false when the body could not be read. A request without a body is a piece of no bytes. Keeps
/// `request` and `feed` alive until then.
/// WebKit ends the process when asked for a body that holds a blob (a `Blob`, a form with a file),
/// before anything can be checked: only requests to an address that no page script knows may come
/// here, which the bindings' isolated half alone posts to, always with plain bytes.
void read_request_piece(WebKitURISchemeRequest* request, std::shared_ptr<BodyFeed> feed,
                        std::function<void(bool read)> done);

}  // namespace framework::gtk
