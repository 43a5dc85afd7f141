/*
 * Keeps facilities in a map by name, and hands a call together with its facility's scope functions
 * to the permission table, which decides.
 */
#include "framework/facility.hpp"

namespace framework {

void FacilityRegistry::add(Facility facility) {
    // Copied first, because the call below moves the facility that holds it. A second facility of
    // the same name replaces the first.
    std::string name = facility.name;
    m_facilities.insert_or_assign(std::move(name), std::move(facility));
}

const Facility* FacilityRegistry::find(std::string_view name) const {
    auto it = m_facilities.find(name);
    // Points into the map, whose elements stay in place when others are added.
    return it == m_facilities.end() ? nullptr : &it->second;
}

void FacilityRegistry::for_each(const std::function<void(const Facility&)>& visit) const {
    for (const auto& [name, facility] : m_facilities) visit(facility);
}

common::status check_facility_call(const PermissionTable& table, std::string_view window_label,
                                   std::string_view command, const Body& body, const Facility* facility) {
    if (facility == nullptr) return table.check(window_label, command, body, {});
    return table.check(window_label, command, body, facility->scope_matcher, facility->scope_argument);
}

}  // namespace framework
