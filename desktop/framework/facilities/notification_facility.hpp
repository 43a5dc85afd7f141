#pragma once
/// Desktop notifications for the page ("plugin:notification|..."). They need no permission here.
/// Showing one talks to the notification server over D-Bus on a thread of its own.

#include <string>

#include "framework/facility.hpp"

namespace framework {

/// `app_name` is the name notifications are shown under.
Facility make_notification_facility(std::string app_name);

}  // namespace framework
