#include "framework/facility.hpp"

namespace framework {

void FacilityRegistry::add(Facility facility) {
    std::string name = facility.name;
    m_facilities.insert_or_assign(std::move(name), std::move(facility));
}

const Facility* FacilityRegistry::find(std::string_view name) const {
    auto it = m_facilities.find(name);
    return it == m_facilities.end() ? nullptr : &it->second;
}

}  // namespace framework
