/*
 * Fills machine-dependent paths into a JSON configuration file, in two passes. Known placeholders
 * are first replaced in the raw text; the result is then parsed, and a local Playwright command
 * may be given a profile folder of its own. The file is written back only if one of the passes
 * changed something. Failures are logged and not returned, and a placeholder whose value cannot be
 * found stays in the text.
 */
#include "sidecar/config_variables.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/program_path.hpp"
#include "common/text.hpp"
#include "platform/child_process.hpp"
#include "platform/known_folders.hpp"
#include "sidecar/log_records.hpp"

namespace tarnwick::sidecar {

namespace {

constexpr std::string_view node_placeholder = "${CORVANE_NODE}";
constexpr std::string_view modules_placeholder = "${CORVANE_MCP_MODULES}";
constexpr std::string_view playwright_placeholder = "${CORVANE_PLAYWRIGHT_USER_DATA_DIR}";
// The desktop project folder of the source tree, which holds `binaries` during development.
constexpr std::string_view development_app_folder = "desktop";

void info(const std::string& text) {
    info_record(text);
    print_out(text);
}

// Only the log record carries the error level; the console line goes out the same way as for info.
void error(const std::string& text) {
    error_record(text);
    print_out(text);
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again and the loop ends. The searched text must not be empty, as that would
// match at every position.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// The browser named in a Playwright command, "chromium" without one.
std::string browser_of(const nlohmann::json& command) {
    for (size_t i = 0; i < command.size(); ++i) {
        if (!command[i].is_string()) continue;
        const std::string& element = command[i].get_ref<const std::string&>();
        if (element == "--browser") {
            // The next text element, skipping elements that are not text.
            for (size_t k = i + 1; k < command.size(); ++k) {
                if (!command[k].is_string()) continue;
                const std::string value(common::trim(command[k].get<std::string>()));
                if (!value.empty()) return value;
                // Only the first text element after the flag counts. If it is blank, the outer
                // scan goes on, so a later "--browser=firefox" is still found.
                break;
            }
        } else if (element.starts_with("--browser=")) {
            // The prefix "--browser=" is 10 characters long, so "--browser=firefox" yields
            // "firefox".
            const std::string value(common::trim(element.substr(10)));
            if (!value.empty()) return value;
        }
    }
    return "chromium";
}

// Adds --user-data-dir to a local Playwright command; answers whether the document changed.
bool patch_playwright(nlohmann::json& document) {
    if (!document.is_object()) return false;
    auto mcp = document.find("mcp");
    if (mcp == document.end() || !mcp->is_object()) return false;
    auto playwright = mcp->find("playwright");
    if (playwright == mcp->end() || !playwright->is_object()) return false;
    auto type = playwright->find("type");
    // Only a type that is text and differs from "local" stops the patch; a missing type, or one
    // that is not text, is let through.
    if (type != playwright->end() && type->is_string() && type->get<std::string>() != "local") return false;
    auto command = playwright->find("command");
    if (command == playwright->end() || !command->is_array()) return false;
    bool runs_cli = false;
    for (const auto& element : *command) {
        if (!element.is_string()) continue;
        const std::string& text = element.get_ref<const std::string&>();
        if (text.find("@playwright/mcp/cli.js") != std::string::npos) runs_cli = true;
        // A folder that is already set, in either spelling, is kept. This also makes the patch
        // repeatable: a second run finds the flag added by the first and changes nothing.
        if (text == "--user-data-dir" || text.starts_with("--user-data-dir=")) return false;
    }
    if (!runs_cli) return false;
    const std::string browser = browser_of(*command);
    // The configuration may come from the network: a name that could leave the profile folder is refused.
    if (!is_safe_browser_name(browser)) return false;
    // Creates the folder on disk before the command is touched, so a failure here leaves the
    // document as it was.
    auto folder = playwright_user_data_dir(browser);
    if (!folder) return false;
    const std::string path = common::path_to_text(*folder);
    // Flag and value go in as two separate elements, the spelling without "=" that the check above
    // also recognises.
    command->push_back("--user-data-dir");
    command->push_back(path);
    info(fmt::format("[tarnwick] patched Playwright MCP command with user-data-dir={}", path));
    return true;
}

}  // namespace

// A folder that cannot be determined leaves its field empty, and the candidate search then skips
// the paths built from it. The error_code overload keeps a failing working-directory lookup from
// throwing.
PlaceholderContext PlaceholderContext::current(bool development_build) {
    PlaceholderContext context;
    context.development_build = development_build;
    if (auto dir = common::program_folder()) context.exe_dir = *dir;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) context.cwd = cwd;
    return context;
}

// The order is the priority, since the first existing path wins. With resource_dir
// /A/Contents/Resources and exe_dir /B, the list is /A/Contents/MacOS/node, /B/node, then the same
// two folders with the triple name. Development builds add their two source-tree paths at the end.
std::vector<std::filesystem::path> bundled_node_candidates(const std::filesystem::path& resource_dir,
                                                           const PlaceholderContext& context) {
    constexpr const char* plain = "node";
    constexpr const char* triple = "node-x86_64-unknown-linux-gnu";
    std::vector<std::filesystem::path> candidates;
    const auto macos =
        resource_dir.has_parent_path() ? std::optional(resource_dir.parent_path() / "MacOS") : std::nullopt;
    for (const char* name : {plain, triple}) {
        if (macos) candidates.push_back(*macos / name);
        if (context.exe_dir) candidates.push_back(*context.exe_dir / name);
    }
    if (context.development_build && context.cwd) {
        candidates.push_back(*context.cwd / development_app_folder / "binaries" / triple);
        candidates.push_back(*context.cwd / "binaries" / triple);
    }
    return candidates;
}

std::optional<std::filesystem::path> find_bundled_node(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // A status error counts as not found instead of throwing, so one unreadable folder does
        // not end the search.
        const bool exists = std::filesystem::exists(std::filesystem::status(candidate, ec)) && !ec;
        print_out(fmt::format("[tarnwick] find_bundled_node: checking {} -> {}",
                              common::path_to_text(candidate), exists ? "true" : "false"));
        if (exists) return candidate;
    }
    return std::nullopt;
}

// Calling this again for the same browser is harmless, because a folder that already exists is not
// an error. The name is appended as a path component, and an absolute one would replace everything
// before it, so names from outside must pass is_safe_browser_name first.
common::result<std::filesystem::path> playwright_user_data_dir(const std::string& browser) {
    auto home = platform::home_dir();
    if (!home) return common::fail("无法获取用户主目录");
    const auto folder = *home / ".config" / "tarnwick" / "browser-use" / "playwright" / browser;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return common::fail(
            fmt::format("创建 Playwright 用户数据目录失败: {} (os error {})", ec.message(), ec.value()));
    }
    return folder;
}

bool is_safe_browser_name(const std::string& browser) {
    // Both dot names consist of allowed characters, so the loop below would accept them; they are
    // refused here because they mean the current and the parent folder.
    if (browser.empty() || browser == "." || browser == "..") return false;
    for (char c : browser) {
        // Path separators, colons, spaces and non-ASCII bytes all fall outside these ranges, so an
        // accepted name stays a single path component. A name such as "a..b" passes and is still
        // one component.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The placeholders stand inside JSON strings that already have their quotes, so the text is
// escaped as JSON and the outer quotes are cut off: C:\a becomes C:\\a. Invalid UTF-8 is
// substituted instead of making dump throw.
std::string json_string_inner(const std::string& text) {
    const std::string quoted =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

void resolve_config_variables(const std::filesystem::path& config_path,
                              const std::filesystem::path& resource_dir, const PlaceholderContext& context) {
    const std::string path_text = common::path_to_text(config_path);
    info(fmt::format("[tarnwick] resolve_config_variables: admin_config_path={}, resource_dir={}", path_text,
                     common::path_to_text(resource_dir)));
    auto original = common::read_file(config_path);
    if (!original) {
        const std::string text = fmt::format("[tarnwick] resolve_config_variables: failed to read {}: {}",
                                             path_text, original.error());
        error_record(text);
        print_err(text);
        return;
    }
    std::string working = *original;
    // Taken before the replacements, because it later decides whether a parse failure is worth
    // logging. It matches the common prefix, so it is also true for a variable that has no
    // replacement here.
    const bool has_corvane_vars = working.find("${CORVANE_") != std::string::npos;
    info(fmt::format("[tarnwick] resolve_config_variables: has_corvane_vars={}", has_corvane_vars));

    if (working.find(node_placeholder) != std::string::npos) {
        if (auto node = find_bundled_node(bundled_node_candidates(resource_dir, context))) {
            const std::string plain = common::path_to_text(*node);
            working = replace_all(std::move(working), node_placeholder, json_string_inner(plain));
            info(fmt::format("[tarnwick] Variable CORVANE_NODE = {}", plain));
        } else {
            // The placeholder stays in the text, and the remaining steps still run.
            error("[tarnwick] Variable CORVANE_NODE not resolved: bundled node not found");
        }
    }
    if (working.find(modules_placeholder) != std::string::npos) {
        // The path is built without checking that the folder exists.
        const std::string plain = common::path_to_text(resource_dir / "mcp-modules" / "node_modules");
        working = replace_all(std::move(working), modules_placeholder, json_string_inner(plain));
        info(fmt::format("[tarnwick] Variable CORVANE_MCP_MODULES = {}", plain));
    }
    if (working.find(playwright_placeholder) != std::string::npos) {
        // Creates the profile folder as a side effect, hence only when the placeholder occurs. The
        // browser is fixed to chromium here, whereas patch_playwright takes it from the command.
        if (auto folder = playwright_user_data_dir("chromium")) {
            const std::string plain = common::path_to_text(*folder);
            working = replace_all(std::move(working), playwright_placeholder, json_string_inner(plain));
            info(fmt::format("[tarnwick] Variable CORVANE_PLAYWRIGHT_USER_DATA_DIR = {}", plain));
        } else {
            error(fmt::format("[tarnwick] Variable CORVANE_PLAYWRIGHT_USER_DATA_DIR not resolved: {}",
                              folder.error()));
        }
    }
    // Compares the texts instead of counting replacements, so an unresolved placeholder alone does
    // not cause a write.
    bool changed = working != *original;

    // With exceptions turned off, invalid JSON comes back as a discarded value, which must be
    // tested before the document is used.
    nlohmann::json document = nlohmann::json::parse(working, nullptr, false);
    if (document.is_discarded()) {
        // Without any placeholder, a file that does not parse is passed over without an error
        // record.
        if (has_corvane_vars)
            error("[tarnwick] resolve_config_variables: config is not valid JSON after replacement");
    } else if (patch_playwright(document)) {
        // dump throws on invalid UTF-8. In that case the working text still holds the plain
        // replacements and the changed flag keeps its value, so only the Playwright patch is lost.
        try {
            // The whole document is written anew with an indent of 2 and its object keys sorted,
            // so the file's former layout is not kept after a patch.
            working = document.dump(2);
            changed = true;
        } catch (const std::exception& e) {
            error(fmt::format("[tarnwick] resolve_config_variables: failed to serialize patched config: {}",
                              e.what()));
        }
    }

    if (!changed) {
        info("[tarnwick] resolve_config_variables: config unchanged");
        return;
    }
    info(fmt::format("[tarnwick] resolve_config_variables: writing resolved config to {}", path_text));
    // Replaced as its other writers replace it: a kill during the write leaves the old file or the new one.
    if (auto written = common::atomic_write(config_path, working, 0644); !written) {
        print_err("[tarnwick] Failed to write config after variable resolution: " + written.error());
    }
}

}  // namespace tarnwick::sidecar
