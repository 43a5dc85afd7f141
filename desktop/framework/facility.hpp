#pragma once
/// Page facilities ("plugin:<facility>|<command>") and their registry.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/call_args.hpp"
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
    std::string name;  ///< the whole command, e.g. "plugin:fs|read_file"

    /// The strict reader of the call's arguments; refusals name the whole command.
    CallArgs args() const { return CallArgs(name, body); }
};

/// How a response body ended, for the side that reads its pipe: marked before the pipe is closed.
struct BodyOutcome {
    std::atomic<bool> failed{false};
};

/// A page of ours asking, through the reserved path of the app's scheme, for a body of a request.
struct BodyRequest {
    std::string window_label;
    std::uint64_t id = 0;
    std::string token;
};

/// The bodies of a facility's requests as our pages stream them.
struct BodyEndpoint {
    /// Takes over `fd`, the write end of a pipe the web view reads, and writes the response body of
    /// the request into it; `outcome` is marked failed before the pipe is closed on anything but a
    /// complete body. False, leaving `fd` to the caller, when the request names no body of that
    /// window, its token is wrong, or the body was taken already.
    std::function<bool(const BodyRequest& request, int fd, std::shared_ptr<BodyOutcome> outcome)>
        open_response;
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
    /// The bodies of this facility's requests, when it streams any.
    BodyEndpoint bodies;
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
