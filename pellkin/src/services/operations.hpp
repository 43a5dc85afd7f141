#pragma once
/// What the frame calls on the desktop driver; the driver implements it.

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace pellkin::services {

/// The driver's part in the shut-down.
class DriverOperations {
  public:
    virtual ~DriverOperations() = default;

    /// Releases what the driver holds at shut-down.
    virtual boost::asio::awaitable<common::status> cleanup() = 0;
};

}  // namespace pellkin::services
