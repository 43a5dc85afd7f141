#pragma once
// Keeps a click on a web view behind the keys typed before it.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>

namespace framework::gtk {

/// The isolated world whose script, in every frame, tells the shell of each key press its page saw.
inline constexpr const char* key_world = "tarnwick-keys";

/// Holds a press of a mouse button on a web view, and the input after it, until the page has seen
/// every key press the view took before the press.
///
/// The view hands key events and pointer events to its page through separate queues, each sending
/// its next event only once the page has taken the one before. While the page is busy, keys typed
/// just before a click wait in theirs while the click, with an empty queue, goes at once: a button
/// that reads a field runs before the field has the last keys. Here every input event of the window
/// passes through `take` before GTK sees it; a press waits while key presses are outstanding, and
/// whatever follows it waits behind it. Held events are handed to GTK unchanged and in their order
/// (so a click stays the user's own), once the page has seen the keys. A key press the page has not
/// told of within `bound_ms` is taken as one it never will (a frame that went away, a page stuck),
/// so a click never waits longer than that after the last key.
class KeyClickOrder {
  public:
    /// How long after a key press the page has to tell of it.
    static constexpr gint64 bound_ms = 3000;

    /// Adds the script that tells of key presses in every frame to the view's content manager, and
    /// listens to it. Made before the view loads its first page.
    KeyClickOrder(GtkWidget* window, WebKitWebView* view);
    ~KeyClickOrder();
    KeyClickOrder(const KeyClickOrder&) = delete;
    KeyClickOrder& operator=(const KeyClickOrder&) = delete;

    /// Sees an event of the display before GTK does; true when it is held (GTK gets it later).
    bool take(GdkEvent* event);
    /// The page has been replaced or lost: keys on their way to the old one are never seen.
    void forget_keys();

  private:
    static void on_key_seen(WebKitUserContentManager*, JSCValue*, gpointer self);
    static gboolean on_bound(gpointer self);

    /// Whether `event` is input for the window.
    bool is_ours(GdkEvent* event) const;
    /// Whether `event` is a press on the view that has to wait for keys now; says so when one goes
    /// without the word of some of them.
    bool waits(GdkEvent* event);
    /// Notes a key press the view is about to take.
    void count(GdkEvent* event);
    /// Forgets the key presses the page did not tell of in time, counting them in `m_overdue`.
    void drop_overdue();
    /// Hands the held events on, up to a press that has to wait still.
    void release();
    void disarm_bound();

    GtkWidget* m_window;
    WebKitWebView* m_view;
    WebKitUserContentManager* m_content = nullptr;
    std::deque<GdkEvent*> m_held;
    std::deque<gint64> m_unseen;  // when each key press the page has not told of was handed to the view
    std::size_t m_overdue = 0;    // key presses forgotten since a press last went to the view
    guint m_bound = 0;
    bool m_releasing = false;
};

}  // namespace framework::gtk
