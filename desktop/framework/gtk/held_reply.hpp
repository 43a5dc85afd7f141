#pragma once
// The reply to a page's message that is answered after its handler has returned.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

namespace framework::gtk {

/// `text` as a value of `context` for a reply. Made from its bytes with their length known: the
/// C-string constructor goes through UTF-16 and makes a text twice as large for the web view to
/// carry, which for a reply of a megabyte (a large folder's listing) is most of its cost.
JSCValue* reply_value(JSCContext* context, std::string_view text);

/// A message of the page kept for its answer. Made and answered on the main thread.
class HeldReply {
  public:
    /// Keeps `reply`, and the script context the web view made `message` in.
    HeldReply(WebKitScriptMessageReply* reply, JSCValue* message);
    ~HeldReply();
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;

    /// Answers with `reply_text`. `view` is the web view of the message's window now, or null once
    /// the window is gone.
    static void answer(std::unique_ptr<HeldReply> held, WebKitWebView* view, std::string reply_text);

  private:
    void give(JSCContext* context, const std::string& reply_text);

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    gint64 m_asked_at;
};

}  // namespace framework::gtk
