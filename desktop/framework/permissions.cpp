/*
 * Holds the grants that let a window's page call a command and judges each call against them.
 * `grant` and `grant_all` append rows and return the table for chaining, while `check` only reads.
 * It takes the first grant that fits both key and window, joins its scope with those of the
 * command's facility and asks the caller's matcher about the entries. A call without a grant is
 * refused; one whose joined scope is empty passes.
 */
#include "framework/permissions.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace framework {

PermissionTable& PermissionTable::grant(std::string command, std::vector<std::string> windows,
                                        std::optional<Scope> scope) {
    grants.push_back(Grant{std::move(command), std::move(windows), OriginKind::own_pages, std::move(scope)});
    return *this;
}

PermissionTable& PermissionTable::grant_all(const std::string& facility,
                                            const std::vector<std::string>& commands,
                                            const std::vector<std::string>& windows) {
    for (const auto& command : commands) grant("plugin:" + facility + "|" + command, windows);
    return *this;
}

std::string_view facility_of(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (command.substr(0, prefix.size()) == prefix) command.remove_prefix(prefix.size());
    return command.substr(0, command.find('|'));
}

common::status PermissionTable::check(std::string_view window_label, std::string_view command,
                                      const Body& body, const ScopeMatcher& matcher,
                                      const ArgumentDescriber& describe) const {
    const auto refused = [&] {
        return common::fail(fmt::format("{} not allowed on window {}", command, window_label));
    };
    const Grant* granted = nullptr;
    for (const auto& grant : grants) {
        if (grant.command != command) continue;
        if (std::find(grant.windows.begin(), grant.windows.end(), window_label) == grant.windows.end())
            continue;
        // The first fit ends the search, so a later grant of the same command to the same window
        // has no effect, even with another scope.
        granted = &grant;
        break;
    }
    if (granted == nullptr) return refused();

    // A copy, since the facility's entries are appended to it and the table must stay as it is.
    // "plugin:opener|open_url" starts empty here and ends with the four URL entries.
    Scope scope = granted->scope.value_or(Scope{});
    const std::string_view facility = facility_of(command);
    for (const auto& facility_scope : facility_scopes) {
        if (facility_scope.facility != facility) continue;
        scope.allow.insert(scope.allow.end(), facility_scope.scope.allow.begin(),
                           facility_scope.scope.allow.end());
        scope.deny.insert(scope.deny.end(), facility_scope.scope.deny.begin(),
                          facility_scope.scope.deny.end());
    }
    if (scope.empty()) return {};
    const auto out_of_scope = [&]() -> common::status {
        if (!describe) return refused();
        return common::fail(fmt::format("{} not allowed on window {}: {} is outside its scope", command,
                                        window_label, describe(command, body)));
    };
    if (!matcher) return out_of_scope();
    const auto matches = [&](const nlohmann::json& entry) { return matcher(command, entry, body); };
    // Deny is tested first and wins over a matching allow. A scope with deny entries alone lets
    // nothing through, since an allow entry has to match.
    if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return out_of_scope();
    if (!std::any_of(scope.allow.begin(), scope.allow.end(), matches)) return out_of_scope();
    return {};
}

bool pattern_match(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with one backtrack point: linear in practice, no recursion.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // After a mismatch the last star takes one more character and matching resumes behind
            // it. For "a*b" and "aXbYb" the star first takes "X" and 'b' fits, but text is left
            // over, so it grows to "XbY" and the final 'b' fits.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace framework
