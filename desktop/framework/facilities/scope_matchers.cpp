/*
 * Decides whether one scope entry admits a page's call, and gives the text that names the call's
 * target. The matchers read the target out of the call body and compare it with the entry; the
 * argument functions read the same members for display. URLs go through the URL helpers, file
 * paths through a small recursive glob, and shell spawns through a comparison of program, sidecar
 * flag and arguments. A missing or non-string text member reads as empty, and no state is kept
 * between calls.
 */
#include "framework/facilities/scope_matchers.hpp"

#include <filesystem>

#include "common/text.hpp"
#include "framework/facilities/url_scope.hpp"
#include "framework/permissions.hpp"

namespace framework {

namespace {

std::string text_member(const Body& body, const char* key) {
    const nlohmann::json* value = body_member(body, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool is_command(std::string_view command, std::string_view name) {
    // The part after the last bar counts: `plugin:http|fetch` is the command `fetch`, and a name
    // without a bar is compared whole.
    const auto bar = command.rfind('|');
    return (bar == std::string_view::npos ? command : command.substr(bar + 1)) == name;
}

// The text handed to the default handler; the opener names it `url`, the shell's `open` `path`.
std::string opener_target(const Body& body) {
    if (const nlohmann::json* url = body_member(body, "url"); url != nullptr && url->is_string())
        return url->get<std::string>();
    return text_member(body, "path");
}

bool opener_entry_matches(const nlohmann::json& entry, const std::string& target) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || target.empty())
        return false;
    return pattern_match(entry["url"].get<std::string>(), url_with_lower_scheme(target));
}

bool glob_from(std::string_view pattern, std::string_view path) {
    // "**" crosses separators, "*" does not; paths here are short, so plain recursion is fine.
    if (pattern.empty()) return path.empty();
    if (pattern.substr(0, 2) == "**") {
        std::string_view rest = pattern.substr(2);
        for (size_t i = 0; i <= path.size(); ++i)
            if (glob_from(rest, path.substr(i))) return true;
        return false;
    }
    if (pattern[0] == '*') {
        for (size_t i = 0; i <= path.size(); ++i) {
            if (glob_from(pattern.substr(1), path.substr(i))) return true;
            if (i < path.size() && path[i] == '/') break;
        }
        return false;
    }
    return !path.empty() && pattern[0] == path[0] && glob_from(pattern.substr(1), path.substr(1));
}

}  // namespace

std::string url_with_lower_scheme(std::string_view url) {
    std::string text(url);
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return text;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool scheme_char =
            alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!scheme_char) return text;  // not a scheme: leave it as it is, it will not match
    }
    return common::ascii_lower(url.substr(0, colon)) + text.substr(colon);
}

bool http_scope_matches(std::string_view command, const nlohmann::json& entry, const Body& body) {
    // The other HTTP commands carry a `rid` instead of a URL, so there is nothing to compare with
    // the entry.
    if (!is_command(command, "fetch")) return true;
    auto url = normalize_http_url(text_member(body, "url"));
    // A URL that cannot be normalised matches no entry.
    return url && url_entry_matches(entry, *url);
}

std::string http_scope_argument(std::string_view, const Body& body) {
    return url_for_display(text_member(body, "url"));
}

bool opener_scope_matches(std::string_view, const nlohmann::json& entry, const Body& body) {
    return opener_entry_matches(entry, opener_target(body));
}

std::string opener_scope_argument(std::string_view, const Body& body) {
    return url_for_display(opener_target(body));
}

bool path_pattern_match(std::string_view pattern, std::string_view path) {
    // A relative or empty path matches no pattern, not even `**`.
    if (path.empty() || path[0] != '/') return false;
    return glob_from(pattern == "**" ? std::string_view("/**") : pattern, path);
}

bool path_scope_matches(std::string_view, const nlohmann::json& entry, const Body& body) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) return false;
    const std::string path = text_member(body, "path");
    if (path.empty() || path[0] != '/') return false;
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    return path_pattern_match(entry["path"].get<std::string>(), normal);
}

std::string path_scope_argument(std::string_view, const Body& body) {
    return text_member(body, "path");
}

bool shell_scope_matches(std::string_view command, const nlohmann::json& entry, const Body& body) {
    if (!entry.is_object()) return false;
    if (is_command(command, "open")) return opener_entry_matches(entry, opener_target(body));
    if (!is_command(command, "spawn") || !entry.contains("name")) return false;
    if (text_member(body, "program") != entry.value("name", std::string())) return false;
    const nlohmann::json* options = body_member(body, "options");
    // Only a JSON `true` counts; a missing flag is false, and call and entry must agree on it.
    const bool sidecar = options != nullptr && options->is_object() && options->contains("sidecar") &&
                         (*options)["sidecar"] == true;
    if (sidecar != entry.value("sidecar", false)) return false;
    const nlohmann::json* args = body_member(body, "args");
    // Missing, null and an empty array all mean no arguments; any other value counts as some.
    const bool has_args = args != nullptr && !args->is_null() && !(args->is_array() && args->empty());
    const auto allowed = entry.find("args");
    if (allowed == entry.end() || allowed->is_boolean()) {
        // Without `args`, or with `false`, the entry admits only calls without arguments; `true`
        // admits whatever they are. For a call with `["-v"]`, only `true` passes.
        return !has_args || (allowed != entry.end() && allowed->get<bool>());
    }
    // An `args` of any other kind, such as a list, admits no call, even one without arguments.
    return false;
}

std::string shell_scope_argument(std::string_view command, const Body& body) {
    if (is_command(command, "open")) return url_for_display(opener_target(body));
    std::string shown = text_member(body, "program");
    const nlohmann::json* args = body_member(body, "args");
    // Says only that there are arguments, without showing them.
    if (args != nullptr && args->is_array() && !args->empty()) shown += " with arguments";
    return shown.empty() ? std::string("(no program)") : shown;
}

}  // namespace framework
