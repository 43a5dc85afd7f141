#pragma once
/// Page facilities ("plugin:<facility>|<command>") and their registry.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/ipc.hpp"
#include "framework/permissions.hpp"

namespace framework {

class Application;

/// A facility call that passed the permission check.
struct FacilityCall {
    Application& app;
    std::string command;  ///< the part after "|", e.g. "read_file"
    Body body;
    std::string window_label;
    std::shared_ptr<Responder> responder;
};

/// A named group of page-callable commands with the matcher for its scope entries.
struct Facility {
    std::string name;
    std::map<std::string, std::function<void(FacilityCall&)>, std::less<>> commands;
    ScopeMatcher scope_matcher;
    /// Names the refused argument in scope refusals; optional.
    ArgumentDescriber scope_argument;
    /// Told when a window's page goes away (reload, navigation, window closed); optional.
    std::function<void(const std::string& window_label)> page_gone;
};

/// Checks a facility call against `table` with the facility's matcher and describer.
/// `facility` may be null (unknown facility): the call is then checked without a scope matcher.
common::status check_facility_call(const PermissionTable& table, std::string_view window_label,
                                   std::string_view command, const Body& body, const Facility* facility);

class FacilityRegistry {
public:
    void add(Facility facility);
    const Facility* find(std::string_view name) const;
    /// Visits every facility.
    void for_each(const std::function<void(const Facility&)>& visit) const;

private:
    std::map<std::string, Facility, std::less<>> m_facilities;
};

}  // namespace framework
