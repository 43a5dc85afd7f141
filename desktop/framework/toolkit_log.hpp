#pragma once
/// The toolkit's own messages (GTK, GLib, GIO, dconf: warnings and criticals a user cannot act
/// on, such as those a file chooser prints) handed to the program's log instead of standard
/// error. Fatal errors still reach standard error before the process ends.

#include <functional>
#include <string_view>

namespace framework {

/// How grave a toolkit message is.
enum class ToolkitLevel { critical, warning, message, info, debug };

/// One toolkit message: its domain ("Gtk", "GLib-GIO", "dconf"; empty for none) and its text.
struct ToolkitMessage {
    ToolkitLevel level;
    std::string_view domain;
    std::string_view text;
};

/// From now on the toolkit's messages go to `sink` (called on the thread that logs them) and no
/// longer to standard error; debug and info messages that the toolkit would drop (without
/// G_MESSAGES_DEBUG) are dropped. A fatal error is written as the toolkit writes it and also
/// handed to `sink`. A later call replaces the sink; an empty one gives standard error back.
void route_toolkit_messages(std::function<void(const ToolkitMessage&)> sink);

}  // namespace framework
