#pragma once
/// The state of the relay's request path.

#include "vnc_proxy/shared_text_cell.hpp"

namespace tarnwick::vnc_proxy {

/// What every request of a relay shares: the same cells as its handle. Copying it copies the
/// handles, never the texts.
struct ProxyContext {
    SharedTextCell target_origin;
    SharedTextCell auth_token;
    SharedTextCell device_id;
};

}  // namespace tarnwick::vnc_proxy
