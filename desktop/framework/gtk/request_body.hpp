#pragma once
// The body a page sent with a request to the app's scheme, read as it arrives.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace framework::gtk {

/// Reads the whole body of `request` on the main loop, a megabyte a step; `done` gets the bytes, or
/// nothing when the request has no body or it could not be read. `expected`, when known, is the
/// body's length (the web view states none): the room for it is taken at once. Keeps `request`
/// alive until then.
void read_request_body(WebKitURISchemeRequest* request, std::optional<std::uint64_t> expected,
                       std::function<void(std::optional<std::vector<std::uint8_t>>)> done);

}  // namespace framework::gtk
