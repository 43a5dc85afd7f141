#pragma once
/// Per-window grants of the page facilities: deny by default, optional argument scopes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "framework/ipc.hpp"

namespace framework {

/// Allowed and denied argument entries; a call passes when an allowed entry matches and no denied one does.
struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
    bool empty() const { return allow.empty() && deny.empty(); }
};

/// Which pages a grant serves. Only the application's own pages are ever granted anything.
enum class OriginKind { own_pages };

/// One grant: the command key "plugin:<facility>|<command>", its windows and an optional scope.
struct Grant {
    std::string command;
    std::vector<std::string> windows;
    OriginKind origin = OriginKind::own_pages;
    std::optional<Scope> scope;
};

/// Allowed entries that apply to every command of one facility.
struct FacilityScope {
    std::string facility;
    Scope scope;
};

/// Tells whether one scope entry admits the arguments of a call.
using ScopeMatcher =
    std::function<bool(std::string_view command, const nlohmann::json& entry, const Body& body)>;

/// Names the scoped argument of a call for a refusal text (a URL without its query, a path...).
using ArgumentDescriber = std::function<std::string(std::string_view command, const Body& body)>;

class PermissionTable {
  public:
    std::vector<Grant> grants;
    std::vector<FacilityScope> facility_scopes;

    /// Grants `command` (a full key) to `windows`, optionally with a scope.
    PermissionTable& grant(std::string command, std::vector<std::string> windows,
                           std::optional<Scope> scope = std::nullopt);
    /// Grants each of `commands` of `facility` to `windows`.
    PermissionTable& grant_all(const std::string& facility, const std::vector<std::string>& commands,
                               const std::vector<std::string>& windows);

    /// Checks one call. Refuses with "{command} not allowed on window {label}"; a scope refusal adds
    /// ": {argument} is outside its scope" when `describe` is given.
    common::status check(std::string_view window_label, std::string_view command, const Body& body,
                         const ScopeMatcher& matcher, const ArgumentDescriber& describe = {}) const;
};

/// Glob match in which "*" stands for any text (also empty) and every other character is literal.
bool pattern_match(std::string_view pattern, std::string_view text);

/// The facility part of a key: "plugin:fs|read_file" gives "fs".
std::string_view facility_of(std::string_view command);

/// The hosts besides 127.0.0.1 that the page's HTTP facility may reach.
struct HttpHosts {
    std::string cloud_base_url;  ///< scheme and host of the cloud services
    std::string storage_host;    ///< object-storage host pattern, "<prefix>*.<domain>"
};

/// The hosts this build was configured with.
HttpHosts built_http_hosts();

/// The program's permission table; each facility keeps its rows in its own function below.
PermissionTable builtin_permission_table();
/// The same table with other HTTP hosts (tests use explicit values).
PermissionTable permission_table_for(const HttpHosts& hosts);

}  // namespace framework
