/*
 * Checks who may call which command with which arguments. A table grants commands to window
 * labels, with scopes for a single grant or a whole facility, and `check` judges a call with the
 * help of a matcher that compares one scope entry with the body. The tests cover a table made by
 * hand, the built-in one, and the wildcard matching that the matcher here relies on.
 */
#include "framework/permissions.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Matches entries {"path": pattern} against the body's "path".
bool path_matcher(std::string_view, const json& entry, const framework::Body& body) {
    // The member may be absent, so the pointer is tested first. A missing or non-string path
    // matches no entry, whether allowing or denying.
    const json* path = framework::body_member(body, "path");
    return path && path->is_string() && entry.contains("path") &&
           framework::pattern_match(entry["path"].get<std::string>(), path->get<std::string>());
}

TEST(Permissions, TableOfCalls) {
    framework::PermissionTable table;
    table.grant("plugin:fs|read_file", {"main"}, framework::Scope{{json{{"path", "/home/*"}}}, {}});
    table.grant("plugin:fs|remove", {"main"},
                framework::Scope{{json{{"path", "/home/*"}}}, {json{{"path", "/home/*/secret"}}}});
    table.grant("plugin:window|close", {"about"});
    // An empty scope sets no limit, so a body without any path is allowed.
    table.grant("plugin:clipboard|read_text", {"main"}, framework::Scope{});
    table.grant("plugin:opener|open_url", {"main"});
    table.facility_scopes.push_back({"opener", framework::Scope{{json{{"path", "https://*"}}}, {}}});

    struct Case {
        const char* label;
        const char* command;
        json body;
        bool allowed;
    };
    const Case cases[] = {
        {"main", "plugin:window|close", json::object(), false},  // granted to the other label only
        {"about", "plugin:window|close", json::object(), true},
        {"main", "plugin:window|hide", json::object(), false},              // no grant at all
        {"main", "plugin:fs|read_file", {{"path", "/home/a.txt"}}, true},   // scope matches
        {"main", "plugin:fs|read_file", {{"path", "/etc/passwd"}}, false},  // scope does not
        {"main", "plugin:fs|remove", {{"path", "/home/u/secret"}}, false},  // denied entry wins
        {"main", "plugin:fs|remove", {{"path", "/home/u/notes"}}, true},
        {"main", "plugin:opener|open_url", {{"path", "https://x"}}, true},  // facility-wide scope
        {"main", "plugin:opener|open_url", {{"path", "file:///x"}}, false},
        {"main", "plugin:clipboard|read_text", {{"anything", 1}}, true},  // granted without scope
    };
    for (const auto& c : cases) {
        auto outcome = table.check(c.label, c.command, framework::Body(c.body), path_matcher);
        EXPECT_EQ(outcome.has_value(), c.allowed) << c.label << " " << c.command << " " << c.body.dump();
        if (!outcome) {
            // The text is the same for a missing grant and a failed scope, so it does not tell
            // which of them refused the call.
            EXPECT_EQ(outcome.error(), std::string(c.command) + " not allowed on window " + c.label);
        }
    }
}

TEST(Permissions, ShippedTableGrantsLogToMainOnly) {
    const auto table = framework::builtin_permission_table();
    const framework::Body body = json::object();
    // The matcher is left empty, so these answers have to come from the grants alone.
    EXPECT_TRUE(table.check("main", "plugin:log|log", body, {}));
    EXPECT_FALSE(table.check("about", "plugin:log|log", body, {}));
    for (const char* label : {"main", "about"}) {
        EXPECT_TRUE(table.check(label, "plugin:app|version", body, {}));
        EXPECT_TRUE(table.check(label, "plugin:event|listen", body, {}));
    }
    EXPECT_FALSE(table.check("main", "get_config", body, {}));  // shell commands are never in the table
}

TEST(PatternMatch, Table) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "a", false},
        {"http://*", "http://127.0.0.1:8080/x", true},
        {"http://*", "https://x", false},
        {"*.example.com", "api.example.com", true},
        {"*.example.com", "example.com", false},
        {"a*c", "abbbc", true},
        {"a*c", "abcd", false},
        {"http://127.0.0.1:*", "http://127.0.0.1:1/p", true},
        {"http://127.0.0.1:*", "http://127.0.0.10:1/p", false},
        {"x.y", "xzy", false},  // dots are literal
        {"a*b*c", "a-b-b-c", true},
        {"mailto:*", "mailto:", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(framework::pattern_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
}

}  // namespace
