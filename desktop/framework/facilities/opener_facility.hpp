#pragma once
/// Opening URLs in the desktop's default handler ("plugin:opener|..."), under the opener's URL scope.

#include <memory>

#include "framework/facility.hpp"

namespace framework {

Facility make_opener_facility();

/// Hands `url` to the default handler and answers when it was launched (or failed). Main thread.
void open_with_default_handler(const std::string& url, std::shared_ptr<Responder> responder);

}  // namespace framework
