#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/facilities/scope_matchers.hpp"
#include "framework/permissions.hpp"

namespace {

using framework::Body;
using nlohmann::json;

const framework::HttpHosts test_hosts{"https://cloud.test.example", "storage-*.test.example"};

framework::ScopeMatcher matcher_for(std::string_view command) {
    const std::string_view facility = framework::facility_of(command);
    if (facility == "http") return framework::http_scope_matches;
    if (facility == "opener") return framework::opener_scope_matches;
    if (facility == "fs") return framework::path_scope_matches;
    if (facility == "shell") return framework::shell_scope_matches;
    return {};
}

framework::ArgumentDescriber describer_for(std::string_view command) {
    const std::string_view facility = framework::facility_of(command);
    if (facility == "http") return framework::http_scope_argument;
    if (facility == "opener") return framework::opener_scope_argument;
    if (facility == "fs") return framework::path_scope_argument;
    if (facility == "shell") return framework::shell_scope_argument;
    return {};
}

common::status check(const framework::PermissionTable& table, const std::string& label,
                     const std::string& command, const json& body) {
    return table.check(label, command, Body{body}, matcher_for(command), describer_for(command));
}

struct Case {
    std::string argument;
    bool allowed;
};

TEST(HttpScope, AllowListMatchesParsedComponents) {
    const auto table = framework::permission_table_for(test_hosts);
    const std::vector<Case> cases{
        {"http://127.0.0.1:5/x", true},
        {"http://127.0.0.1/x", true},
        {"HTTP://127.0.0.1:5/x", true},
        {"http://127.0.0.1:5/x?token=1#frag", true},
        {"http://user:pw@127.0.0.1:5/x", true},
        {"http://localhost:5/x", false},
        {"http://[::1]:5/", false},
        {"https://127.0.0.1:5/x", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://127.0.0.1:80@evil.example/", false},
        {"http://127.0.0.1:99999/", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/", false},
        {"/relative/path", false},
        {"", false},
        {"https://cloud.test.example/desktop/manager/a", true},
        {"https://CLOUD.test.example:443/desktop/security/b?q=1", true},
        {"https://cloud.test.example/desktop/remote/x", true},
        {"https://cloud.test.example/desktop/agent/x", true},
        {"http://cloud.test.example/desktop/manager/a", false},
        {"https://cloud.test.example:8443/desktop/manager/a", false},
        {"https://cloud.test.example/desktop/other", false},
        {"https://cloud.test.example/desktop/manager", false},
        {"https://cloud.test.example/desktop/manager/../other", false},
        {"https://cloud.test.example/desktop/other/../manager/a", true},
        {"https://cloud.test.example.evil.example/desktop/manager/a", false},
        {"https://storage-eu1.test.example/bucket/key?X-Signature=abc", true},
        {"http://storage-eu1.test.example/bucket/key", true},
        {"https://storage-eu1.test.example:8443/bucket/key", false},
        {"https://storage.test.example/bucket", false},
        {"https://eu1.test.example/bucket", false},
        {"https://storage-eu1.test.example.evil.example/bucket", false},
        {"https://storage-eu1.other.example/bucket", false},
    };
    for (const auto& c : cases) {
        const auto verdict =
            check(table, "main", "plugin:http|fetch", {{"url", c.argument}, {"method", "GET"}});
        EXPECT_EQ(verdict.has_value(), c.allowed) << c.argument;
        EXPECT_FALSE(check(table, "about", "plugin:http|fetch", {{"url", c.argument}}).has_value())
            << c.argument;
    }
}

TEST(HttpScope, RefusalNamesTheUrlWithoutCredentials) {
    const auto table = framework::permission_table_for(test_hosts);
    const auto verdict = check(table, "main", "plugin:http|fetch",
                               {{"url", "http://user:secret@localhost:5/a/b?sig=SECRET#frag"}});
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error(),
              "plugin:http|fetch not allowed on window main: http://localhost:5/a/b is outside its scope");
    // The follow-up commands carry only a request id, admitted when the request was created.
    EXPECT_TRUE(check(table, "main", "plugin:http|fetch_read_body", {{"rid", 3}}).has_value());
}

TEST(HttpScope, BuiltTableUsesTheBuildSettings) {
    const auto hosts = framework::built_http_hosts();
    const auto table = framework::builtin_permission_table();
    EXPECT_TRUE(
        check(table, "main", "plugin:http|fetch", {{"url", hosts.cloud_base_url + "/desktop/agent/files"}}));
    // A cloud on the loopback address (the stand-in of local builds) is admitted whole by the loopback entry.
    if (hosts.cloud_base_url.rfind("http://127.0.0.1", 0) != 0) {
        EXPECT_FALSE(
            check(table, "main", "plugin:http|fetch", {{"url", hosts.cloud_base_url + "/desktop/other"}}));
    }
}

TEST(OpenerScope, OnlyMailTelAndWebUrls) {
    const auto table = framework::permission_table_for(test_hosts);
    const std::vector<Case> cases{
        {"mailto:someone@example.com", true},
        {"tel:+123456", true},
        {"http://example.com/a", true},
        {"https://example.com/a?x=1", true},
        {"HTTPS://example.com/", true},
        {"MailTo:someone@example.com", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {" https://example.com/", false},
        {"/home/user/file.txt", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(table, "main", "plugin:opener|open_url", {{"url", c.argument}}).has_value(),
                  c.allowed)
            << c.argument;
        // The shell's `open` carries the same scope.
        EXPECT_EQ(check(table, "main", "plugin:shell|open", {{"path", c.argument}}).has_value(), c.allowed)
            << c.argument;
    }
    const auto reveal =
        check(table, "main", "plugin:opener|reveal_item_in_dir", {{"path", "/home/user/a.txt"}});
    ASSERT_FALSE(reveal.has_value());
    EXPECT_EQ(
        reveal.error(),
        "plugin:opener|reveal_item_in_dir not allowed on window main: /home/user/a.txt is outside its scope");
}

TEST(PathScope, EveryAbsolutePathAndNoRelativeOne) {
    const auto table = framework::permission_table_for(test_hosts);
    const std::vector<Case> cases{
        {"/", true},
        {"/etc/passwd", true},
        {"/home/user/a/b/c/d/e/f.txt", true},
        {"/home/user/My Documents/报告 2024.docx", true},
        {"/home/user/../../etc", true},
        {"relative/file.txt", false},
        {"./file.txt", false},
        {"~/file.txt", false},
        {"", false},
    };
    for (const auto& command : {"plugin:fs|read_file", "plugin:fs|write_text_file", "plugin:fs|remove"}) {
        for (const auto& c : cases)
            EXPECT_EQ(check(table, "main", command, {{"path", c.argument}}).has_value(), c.allowed)
                << command << " " << c.argument;
    }
    EXPECT_EQ(check(table, "main", "plugin:fs|stat", {{"path", "notes.txt"}}).error(),
              "plugin:fs|stat not allowed on window main: notes.txt is outside its scope");
}

TEST(PathScope, DenyEntryWinsOverEverything) {
    framework::PermissionTable table;
    framework::Scope scope;
    scope.allow.push_back({{"path", "**"}});
    scope.deny.push_back({{"path", "/secret/**"}});
    scope.deny.push_back({{"path", "/home/*/.ssh/*"}});
    table.grant("plugin:fs|read_file", {"main"}, scope);
    const std::vector<Case> cases{
        {"/home/user/notes.txt", true},
        {"/secret", true},
        {"/secret/key", false},
        {"/secret/a/b/key", false},
        {"/home/user/../../secret/key", false},
        {"/home/user/.ssh/id", false},
        {"/home/user/.ssh/sub/id", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(table, "main", "plugin:fs|read_file", {{"path", c.argument}}).has_value(), c.allowed)
            << c.argument;
}

TEST(SpawnScope, OnlyTheEngineSidecarWithoutArguments) {
    const auto table = framework::permission_table_for(test_hosts);
    struct SpawnCase {
        json body;
        bool allowed;
    };
    const std::vector<SpawnCase> cases{
        {{{"program", "binaries/engine"}, {"args", json::array()}, {"options", {{"sidecar", true}}}}, true},
        {{{"program", "binaries/engine"}, {"options", {{"sidecar", true}}}}, true},
        {{{"program", "binaries/engine"}, {"args", {"serve"}}, {"options", {{"sidecar", true}}}}, false},
        {{{"program", "binaries/engine"}, {"args", "--port"}, {"options", {{"sidecar", true}}}}, false},
        {{{"program", "binaries/engine"}, {"args", json::array()}}, false},
        {{{"program", "binaries/engine"}, {"args", json::array()}, {"options", {{"sidecar", "yes"}}}}, false},
        {{{"program", "binaries/engine"}, {"args", json::array()}, {"options", {{"sidecar", false}}}}, false},
        {{{"program", "binaries/node"}, {"args", json::array()}, {"options", {{"sidecar", true}}}}, false},
        {{{"program", "/bin/sh"}, {"args", json::array()}, {"options", {{"sidecar", true}}}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(table, "main", "plugin:shell|spawn", c.body).has_value(), c.allowed) << c.body.dump();
    EXPECT_EQ(check(table, "main", "plugin:shell|spawn", {{"program", "/bin/sh"}}).error(),
              "plugin:shell|spawn not allowed on window main: /bin/sh is outside its scope");
}

TEST(WindowGrants, AboutMovesItselfAndMainCannot) {
    const auto table = framework::permission_table_for(test_hosts);
    struct GrantCase {
        std::string label;
        std::string command;
        bool allowed;
    };
    const std::vector<GrantCase> cases{
        {"about", "plugin:window|close", true},
        {"about", "plugin:window|hide", true},
        {"about", "plugin:window|show", true},
        {"about", "plugin:window|set_focus", true},
        {"main", "plugin:window|close", false},
        {"main", "plugin:window|hide", false},
        {"main", "plugin:window|show", false},
        {"main", "plugin:window|set_focus", false},
        {"main", "plugin:window|start_dragging", true},
        {"main", "plugin:window|request_user_attention", true},
        {"about", "plugin:window|start_dragging", false},
        {"main", "plugin:window|is_visible", true},
        {"about", "plugin:window|title", true},
        {"about", "plugin:fs|read_file", false},
        {"about", "plugin:clipboard|write_text", false},
        {"about", "plugin:dialog|open", false},
        {"about", "plugin:http|fetch", false},
        {"about", "plugin:log|log", false},
        {"main", "plugin:clipboard|read_image_base64", true},
        {"main", "plugin:dialog|save", true},
        {"main", "plugin:notification|notify", true},
        {"main", "plugin:notification|get_active", true},
        {"about", "plugin:notification|notify", false},
        {"main", "plugin:menu|popup", true},
        {"about", "plugin:path|join", true},
        {"other", "plugin:app|version", false},
        {"main", "plugin:fs|copy_file", false},
        {"main", "plugin:shell|execute", false},
    };
    for (const auto& c : cases) {
        const json body = {{"path", "/tmp/x"}, {"url", "http://127.0.0.1/"}};
        const auto verdict = check(table, c.label, c.command, body);
        EXPECT_EQ(verdict.has_value(), c.allowed) << c.label << " " << c.command;
        if (!c.allowed && !verdict) {
            EXPECT_EQ(verdict.error(), c.command + " not allowed on window " + c.label);
        }
    }
}

}  // namespace
