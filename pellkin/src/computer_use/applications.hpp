#pragma once
/// The application action: raise an open application's window, or start the application.

#include "common/result.hpp"
#include "models/computer_actions.hpp"

namespace pellkin::computer_use {

/// Fails only when the window listing cannot be run at all.
common::status open_application(models::ApplicationName application);

}  // namespace pellkin::computer_use
