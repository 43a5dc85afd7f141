/*
 * Writes a conversation's record and messages to a JSON file and answers with its name and path,
 * and deletes such a file again by name. Both handlers share one set of written names through a
 * shared pointer, which lives as long as either handler does. The store is held by reference and
 * must outlive the table.
 */
#include "export_routes.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <unistd.h>

#include "conversation_store.hpp"

namespace standin {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The files this stand-in wrote; only those can be deleted, so a name cannot reach elsewhere.
struct Exports {
    fs::path folder;
    std::set<std::string> names;
    unsigned long counter = 0;

    fs::path ensure_folder() {
        if (folder.empty()) {
            std::error_code error;
            const fs::path temp = fs::temp_directory_path(error);
            folder =
                (error ? fs::path("/tmp") : temp) / ("tarnwick-engine-exports-" + std::to_string(::getpid()));
        }
        // Repeated for each export, so a folder removed in the meantime comes back; an existing
        // one is left as it is.
        fs::create_directories(folder);
        return folder;
    }
};

}  // namespace

void add_export_routes(RouteTable& table, const ConversationStore& store) {
    auto exports = std::make_shared<Exports>();

    table.add("GET", "/session/{}/export", [&store, exports](const Call& call) {
        const std::string& id = call.params[0];
        const auto record = store.find(id);
        if (!record) return not_found("Session not found: " + id);
        // The counter tells apart exports made within the same millisecond.
        const std::string name =
            "session_" + std::to_string(now_ms()) + "_" + std::to_string(++exports->counter) + ".json";
        std::error_code error;
        const fs::path path = exports->ensure_folder() / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << json{{"info", *record}, {"messages", store.messages(id)}}.dump(2);
        out.close();
        // Checked after the close, so a failed open, write or final flush ends here, and a name is
        // recorded only for a finished file.
        if (!out) return Reply{500, {{"message", "export failed: " + path.string()}}, {}};
        exports->names.insert(name);
        return Reply{200, {{"filename", name}, {"filePath", path.string()}}, {}};
    });

    table.add("DELETE", "/session/export/{}", [exports](const Call& call) {
        const std::string& name = call.params[0];
        if (!exports->names.contains(name)) return not_found("Export not found: " + name);
        std::error_code error;
        fs::remove(exports->folder / name, error);
        exports->names.erase(name);
        return Reply{200, {{"success", true}}, {}};
    });
}

}  // namespace standin
