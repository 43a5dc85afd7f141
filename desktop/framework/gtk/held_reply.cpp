#include "framework/gtk/held_reply.hpp"

#include "framework/bridge_script.hpp"

namespace framework::gtk {

namespace {

// The web view reads a reply value with the one script context it shares among all messages, and
// drops that context once it has not been used for 10 s, making a new one, in a virtual machine of
// its own, on its next use. A value made later in the message's own context would then be read
// across two virtual machines: its string lands in the new one's string table and is freed with
// the old one, and the shell ends in JavaScriptCore. The message used the shared context as it
// came, so for some seconds after it that context is certainly still the shared one.
constexpr gint64 message_context_current_for_us = 5 * G_USEC_PER_SEC;

struct LateAnswer {
    std::unique_ptr<HeldReply> held;
    std::string reply_text;
};

}  // namespace

HeldReply::HeldReply(WebKitScriptMessageReply* reply, JSCValue* message)
    : m_reply(webkit_script_message_reply_ref(reply)),
      m_context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
      m_asked_at(g_get_monotonic_time()) {}

HeldReply::~HeldReply() {
    g_object_unref(m_context);
    webkit_script_message_reply_unref(m_reply);
}

JSCValue* reply_value(JSCContext* context, std::string_view text) {
    // The value copies the bytes: they need not outlive it.
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
}

void HeldReply::give(JSCContext* context, const std::string& reply_text) {
    JSCValue* result = reply_value(context, reply_text);
    webkit_script_message_reply_return_value(m_reply, result);
    g_object_unref(result);
}

void HeldReply::answer(std::unique_ptr<HeldReply> held, WebKitWebView* view, std::string reply_text) {
    if (g_get_monotonic_time() - held->m_asked_at < message_context_current_for_us)
        return held->give(held->m_context, reply_text);
    if (view == nullptr)
        return webkit_script_message_reply_return_error_message(held->m_reply, "the window is gone");
    // Later, the value is made in the context of a result the web view has just handed over: the
    // shared one of this moment, which no idle time can drop before the reply is read.
    auto* late = new LateAnswer{std::move(held), std::move(reply_text)};
    webkit_web_view_evaluate_javascript(
        view, "true", -1, bridge_world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<LateAnswer> late(static_cast<LateAnswer*>(data));
            GError* error = nullptr;
            JSCValue* fresh =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error != nullptr) g_error_free(error);
            if (fresh == nullptr) {
                webkit_script_message_reply_return_error_message(late->held->m_reply,
                                                                 "the page changed before the answer came");
                return;
            }
            late->held->give(jsc_value_get_context(fresh), late->reply_text);
            g_object_unref(fresh);
        },
        late);
}

}  // namespace framework::gtk
