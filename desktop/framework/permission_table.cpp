// The program's window permissions. Every facility adds its rows here, in one place.
#include "framework/permissions.hpp"

namespace framework {

namespace {

const std::vector<std::string> both_windows{"main", "about"};
const std::vector<std::string> main_only{"main"};

void add_app_rows(PermissionTable& table) {
    table.grant_all("app",
                    {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
                     "framework_version"},
                    both_windows);
}

void add_event_rows(PermissionTable& table) {
    table.grant_all("event", {"emit", "emit_to", "listen", "unlisten"}, both_windows);
}

void add_log_rows(PermissionTable& table) { table.grant_all("log", {"log"}, main_only); }

}  // namespace

PermissionTable builtin_permission_table() {
    PermissionTable table;
    add_app_rows(table);
    add_event_rows(table);
    add_log_rows(table);
    return table;
}

}  // namespace framework
