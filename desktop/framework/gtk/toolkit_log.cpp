/*
 * Puts a writer in front of GLib's log and passes its messages to a sink that can be swapped while
 * the program runs. The sink is a shared pointer behind a mutex, set by `route_toolkit_messages`
 * and read by `write_message`. Without a sink, GLib's default writer does the output.
 */
#include "framework/toolkit_log.hpp"

#include <glib.h>

#include <memory>
#include <mutex>
#include <string>

namespace framework {

namespace {

// Built at first use, so a message logged during static initialization finds the mutex and the
// sink ready.
std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const std::function<void(const ToolkitMessage&)>>& current_sink() {
    static std::shared_ptr<const std::function<void(const ToolkitMessage&)>> sink;
    return sink;
}

// Tests the gravest level first, so flags with several level bits give the gravest of them. Errors
// are not tested here, because the caller turns fatal messages into critical itself.
ToolkitLevel level_of(GLogLevelFlags flags) {
    if (flags & G_LOG_LEVEL_CRITICAL) return ToolkitLevel::critical;
    if (flags & G_LOG_LEVEL_WARNING) return ToolkitLevel::warning;
    if (flags & G_LOG_LEVEL_MESSAGE) return ToolkitLevel::message;
    if (flags & G_LOG_LEVEL_INFO) return ToolkitLevel::info;
    return ToolkitLevel::debug;
}

GLogWriterOutput write_message(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    const char* domain = nullptr;
    std::string text;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key(fields[i].key);
        // A negative length marks a null-terminated value, which `domain` needs as it is used as a
        // C string.
        if (key == "GLIB_DOMAIN" && fields[i].length < 0) {
            domain = static_cast<const char*>(fields[i].value);
        } else if (key == "MESSAGE") {
            const auto* value = static_cast<const char*>(fields[i].value);
            text = fields[i].length < 0 ? std::string(value)
                                        : std::string(value, static_cast<std::size_t>(fields[i].length));
        }
    }
    const bool fatal = (flags & G_LOG_LEVEL_ERROR) != 0 || (flags & G_LOG_FLAG_FATAL) != 0;
    // Leaves out what GLib would not print, such as debug messages of a domain that is not
    // enabled.
    if (!fatal && g_log_writer_default_would_drop(flags, domain)) return G_LOG_WRITER_HANDLED;
    std::shared_ptr<const std::function<void(const ToolkitMessage&)>> sink;
    {
        // The lock covers only the copy, so a sink may itself set another sink without deadlock,
        // and the copy keeps this one alive if it is replaced during the call.
        std::lock_guard lock(sink_mutex());
        sink = current_sink();
    }
    if (sink)
        (*sink)(ToolkitMessage{fatal ? ToolkitLevel::critical : level_of(flags), domain ? domain : "", text});
    // A fatal error ends the process: it is shown where it always is.
    if (fatal || !sink) return g_log_writer_default(flags, fields, count, nullptr);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_toolkit_messages(std::function<void(const ToolkitMessage&)> sink) {
    // An empty function becomes a null pointer, which the writer takes as no sink; wrapped, it
    // would throw when called.
    auto shared =
        sink ? std::make_shared<const std::function<void(const ToolkitMessage&)>>(std::move(sink)) : nullptr;
    static std::once_flag installed;
    {
        std::lock_guard lock(sink_mutex());
        current_sink() = std::move(shared);
    }
    // GLib takes one writer per process, set before its first message.
    std::call_once(installed, [] { g_log_set_writer_func(&write_message, nullptr, nullptr); });
}

}  // namespace framework
