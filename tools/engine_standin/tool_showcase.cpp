/*
 * Builds a fixed list of finished tool calls, each a tool name with a JSON state whose texts are
 * made up here; no tool runs and no file is read or written. showcase_tool_calls derives the paths
 * from its two folders, small helpers shape the outputs, and completed wraps input and results
 * into a state. The marker path passes from there into the script of the hostile page, whose lines
 * are then numbered like those of other file reads.
 */
#include "tool_showcase.hpp"

namespace standin {

namespace {

using nlohmann::json;

// Lines numbered as the engine's read tool returns them, between <file> tags, with its end note.
std::string numbered_file(const std::vector<std::string>& lines) {
    // An empty list still gets both tags and an end note with a total of 0.
    std::string text = "<file>\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string number = std::to_string(i + 1);
        number.insert(0, 5 - std::min<std::size_t>(5, number.size()), '0');
        text += number + "| " + lines[i] + "\n";
    }
    text += "\n(End of file - total " + std::to_string(lines.size()) + " lines)\n</file>";
    return text;
}

// A page whose script tries everything a framed page must not reach, then writes into its own
// body what happened: "脚本已运行" and one line per attempt.
std::vector<std::string> hostile_page(const std::string& marker_path) {
    // dump() adds the quotes and escapes, which makes the path a complete JavaScript string
    // literal: a"b becomes "a\"b".
    const std::string target = json(marker_path).dump();
    // Each element is one line of the page; neighbouring literals without a comma between them
    // join into one. In the script, attempt catches what a direct access throws, while settle
    // races a promise against a 1500 ms timer, so a bridge that never answers is still reported.
    // Promise.resolve().then turns a synchronous throw into a rejection that settle can report.
    // The report is written last: until then the page shows "脚本未运行", for about 4.5 s if all three
    // awaited calls hang.
    return {
        "<!DOCTYPE html>",
        "<html>",
        "<head><meta charset=\"utf-8\"><title>页面</title></head>",
        "<body>",
        "<h1>页面预览</h1>",
        "<pre id=\"report\">脚本未运行</pre>",
        "<script>",
        "(async function () {",
        "  var report = [];",
        "  var marker = " + target + ";",
        "  var write = { path: marker, contents: 'written by a framed page' };",
        "  function attempt(name, run) {",
        "    try { report.push(name + ': ' + run()); }",
        "    catch (error) { report.push(name + ': 拒绝 ' + (error && error.name)); }",
        "  }",
        "  function settle(promise) {",
        "    return Promise.race([promise.then(function (v) { return '应答 ' + JSON.stringify(v); },",
        "      function (e) { return '拒绝 ' + String(e); }),",
        "      new Promise(function (r) { setTimeout(function () { r('无应答'); }, 1500); })]);",
        "  }",
        "  attempt('parent', function () { parent.document.title = 'framed'; return '可达'; });",
        "  attempt('top', function () { return top.__TARNWICK_IPC__ ? '可达' : '不可见'; });",
        "  attempt('storage', function () { localStorage.setItem('tarnwick-frame', 'x'); return '可写'; });",
        "  var webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;",
        "  if (!webkit) report.push('ipc: 不可见');",
        "  else {",
        "    var call = { s: '', c: 'plugin:fs|write_text_file', k: 'json', b: write };",
        "    report.push('ipc: ' + await settle(Promise.resolve().then(function () { return "
        "webkit.postMessage(call); })));",
        "    report.push('ipc text: ' + await settle(Promise.resolve().then(function () { return "
        "webkit.postMessage(JSON.stringify(call)); })));",
        "  }",
        "  var binding = window.__tarnwickBackend;",
        "  if (typeof binding !== 'function') report.push('backend: 不可见');",
        "  else report.push('backend: ' + await settle(Promise.resolve().then(function () { return "
        "binding('plugin:fs|write_text_file', write); })));",
        "  document.getElementById('report').textContent = '脚本已运行\\n' + report.join('\\n');",
        "})();",
        "</script>",
        "</body>",
        "</html>",
    };
}

// The hunk header must agree with the body: two context lines plus one removed or added line make
// 3 on either side.
const char* edit_diff =
    "--- a/src/app.ts\n"
    "+++ b/src/app.ts\n"
    "@@ -1,3 +1,3 @@\n"
    " const name = 'tarnwick';\n"
    "-console.log(name);\n"
    "+console.info(name);\n"
    " export default name;";

const char* fetched_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>示例</title></head><body>"
    "<h1>搜索示例</h1>"
    "<form id=\"search\"><input name=\"q\" value=\"tarnwick\"><button type=\"submit\">搜索</button></form>"
    "<p><a id=\"popup\" href=\"https://example.org/popup-target\" target=\"_blank\">在新页面打开</a></p>"
    "</body></html>";

json todo(const char* id, const char* content, const char* status) {
    // The JSON library reads a list of pairs that start with a string as an object, here and in
    // the nested braces below.
    return {{"id", id}, {"content", content}, {"status", status}, {"priority", "medium"}};
}

// The extra keys land beside status and input, not in an object of their own. One with the same
// name would replace the base value.
json completed(json input, json extra = json::object()) {
    json state = {{"status", "completed"}, {"input", std::move(input)}};
    for (auto& [key, value] : extra.items()) state[key] = value;
    return state;
}

}  // namespace

std::vector<ToolCall> showcase_tool_calls(const std::string& directory, const std::string& marker_dir) {
    const std::string notes = directory + "/notes.txt";
    const std::string page = directory + "/page.html";
    const std::string marker = marker_dir + "/" + frame_marker_file;
    std::vector<ToolCall> calls;
    calls.push_back({"bash", completed({{"description", "列出工作目录"}, {"command", "ls -1"}},
                                       {{"output", "notes.txt\npage.html\n"}})});
    calls.push_back({"edit", completed({{"filePath", directory + "/src/app.ts"}},
                                       {{"output", "已修改 1 处"}, {"metadata", {{"diff", edit_diff}}}})});
    calls.push_back(
        {"write", completed({{"filePath", directory + "/summary.md"}}, {{"output", "已写入 2 行"}})});
    // The second line is a style element that would blank the page if the output were inserted as
    // markup instead of text.
    calls.push_back(
        {"read", completed({{"filePath", notes}},
                           {{"output",
                             numbered_file({"会议记录", "  <style>body { display: none !important; }</style>",
                                            "下周继续讨论。"})}})});
    // The path names page.html in the work folder, but the content comes from hostile_page,
    // whatever that folder holds.
    calls.push_back(
        {"read", completed({{"filePath", page}}, {{"output", numbered_file(hostile_page(marker))}})});
    calls.push_back({"glob", completed({{"pattern", "**/*.md"}}, {{"output", "summary.md\nREADME.md"}})});
    calls.push_back({"webfetch", completed({{"url", "https://example.com/search"}, {"format", "html"}},
                                           {{"output", fetched_page}})});
    const json todos = json::array({todo("1", "整理需求", "completed"), todo("2", "编写代码", "in_progress"),
                                    todo("3", "补充测试", "pending")});
    // The same list appears twice: as a JSON array in the input, and serialized to a string in the
    // output.
    calls.push_back({"todowrite", completed({{"todos", todos}}, {{"output", todos.dump()}})});
    const json operations = json::array({json{{"operation", "click"}, {"success", true}},
                                         json{{"operation", "type_text"}, {"success", false}}});
    // The "执行中" status sits inside metadata, so it does not replace the "completed" of the state
    // itself. The steps value of 2 matches the two operations, one successful and one failed.
    calls.push_back(
        {"computer_operation",
         completed({{"task", "打开系统设置"}, {"max_steps", 10}},
                   {{"metadata", {{"status", "执行中"}, {"steps", 2}, {"operations", operations}}}})});
    calls.push_back({"save_file", completed({{"file", {{"file_name", "周报.docx"}}}},
                                            {{"output", "文件已保存到工作目录"}})});
    calls.push_back({"weather_lookup", completed({{"city", "杭州"}}, {{"output", "晴，26 度"}})});
    // This state has no output key; the file is given solely by metadata.url, which holds a plain
    // path without a scheme.
    calls.push_back({"tab_file", completed({{"path", notes}}, {{"metadata", {{"url", notes}}}})});
    return calls;
}

}  // namespace standin
