#pragma once
/// The facilities every window has: app identity, events and logging.

#include "framework/facility.hpp"

namespace framework {

/// `plugin:app|...`: version, name, identifier from the context.
Facility make_app_facility();
/// `plugin:event|...`: listen, unlisten, emit, emit_to.
Facility make_event_facility();
/// `plugin:log|log`: levels 1 to 5 (trace, debug, info, warn, error) to the shell's log.
Facility make_log_facility();

/// Adds the three to a registry.
void register_core_facilities(FacilityRegistry& registry);

}  // namespace framework
