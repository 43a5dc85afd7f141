#pragma once
// The finished tool calls of the "[tools]" scenario: one of each kind the conversation page
// draws, with the outputs that exercise its renderers (a unified diff, numbered file reads, a
// hostile HTML page, a web page with a form and a pop-up link, to-dos, desktop operations).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

/// One tool call: the tool's name and its final `state`.
struct ToolCall {
    std::string tool;
    nlohmann::json state;
};

/// The calls, in the order they are sent. Files are named inside `directory`; the hostile page's
/// script tries to write a file into `marker_dir` through the desktop bridge.
std::vector<ToolCall> showcase_tool_calls(const std::string& directory, const std::string& marker_dir);

/// Name of the file the hostile page tries to write inside the marker folder.
inline constexpr const char* frame_marker_file = "tarnwick-frame-marker.txt";

}  // namespace standin
