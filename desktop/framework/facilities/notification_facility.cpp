/*
 * Turns the page's notification calls into desktop notifications. A command handler reads the
 * fields, takes the icon and queues a note; one worker thread takes the notes in order, shows them
 * through libnotify and answers their responders with the outcome. The worker alone uses the
 * libnotify connection, opened with the first note, while the queue and the stop flag are shared
 * under one mutex. The permission commands answer at once, without the worker.
 */
#include "framework/facilities/notification_facility.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <libnotify/notify.h>

namespace framework {

namespace {

struct Note {
    std::string title;
    std::string body;
    GdkPixbuf* icon = nullptr;  // owned reference, or null
    std::shared_ptr<Responder> responder;
};

// One thread does every D-Bus exchange in turn, so the main loop never waits on the server.
class Notifier {
  public:
    explicit Notifier(std::string app_name) : m_app_name(std::move(app_name)), m_thread([this] { run(); }) {}
    ~Notifier() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        // Waits until the worker has emptied the queue, so destruction can last as long as the
        // exchanges still pending.
        m_thread.join();
    }

    void push(Note note) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(note));
        }
        m_wake.notify_one();
    }

  private:
    void run() {
        for (;;) {
            Note note;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
                // Tests the queue, not the stop flag: with two notes queued at the stop, both are
                // still shown and answered before the loop ends.
                if (m_queue.empty()) break;
                note = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs outside the lock, so `push` does not wait for an exchange in progress.
            show(note);
        }
        if (notify_is_initted()) notify_uninit();
    }

    // Uses up the note's icon reference and answers its responder exactly once, whichever way it
    // returns.
    void show(Note& note) {
        if (!notify_is_initted() && !notify_init(m_app_name.c_str())) {
            if (note.icon != nullptr) g_object_unref(note.icon);
            return note.responder->reject("cannot reach the notification service");
        }
        NotifyNotification* notification =
            notify_notification_new(note.title.c_str(), note.body.c_str(), nullptr);
        if (note.icon != nullptr) {
            notify_notification_set_image_from_pixbuf(notification, note.icon);
            g_object_unref(note.icon);
        }
        GError* error = nullptr;
        const bool shown = notify_notification_show(notification, &error);
        g_object_unref(notification);
        if (shown) return note.responder->resolve(nullptr);
        const std::string message = error != nullptr ? error->message : "the notification was not shown";
        if (error != nullptr) g_error_free(error);
        // The connection may have gone stale: start afresh next time.
        notify_uninit();
        note.responder->reject(message);
    }

    std::string m_app_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Note> m_queue;
    bool m_stopping = false;
    // Declared last: the thread enters `run` as soon as it is constructed, and the mutex,
    // condition, queue and flag must exist by then.
    std::thread m_thread;
};

// The default window icon, taken on the main thread where GTK lives.
GdkPixbuf* default_icon() {
    GList* icons = gtk_window_get_default_icon_list();
    if (icons == nullptr) return nullptr;
    GList* largest = icons;
    for (GList* item = icons; item != nullptr; item = item->next)
        if (gdk_pixbuf_get_width(GDK_PIXBUF(item->data)) > gdk_pixbuf_get_width(GDK_PIXBUF(largest->data)))
            largest = item;
    // The list belongs to the caller but its icons do not, so the chosen one gets a reference of
    // its own, which `show` drops on the worker.
    GdkPixbuf* icon = GDK_PIXBUF(g_object_ref(largest->data));
    g_list_free(icons);
    return icon;
}

}  // namespace

Facility make_notification_facility(std::string app_name) {
    // Shared by the handlers of `notify` and `show`; the worker ends when the last copy of them is
    // gone.
    auto notifier = std::make_shared<Notifier>(std::move(app_name));
    Facility facility;
    facility.name = "notification";
    facility.commands["is_permission_granted"] = [](FacilityCall& call) { call.responder->resolve(true); };
    facility.commands["request_permission"] = [](FacilityCall& call) { call.responder->resolve("granted"); };
    facility.commands["permission_state"] = [](FacilityCall& call) { call.responder->resolve("granted"); };
    const auto notify = [notifier](FacilityCall& call) {
        // The page may send the fields at the top level or inside `options`.
        auto options = call.args().optional_value("options");
        if (!options) return call.responder->reject(options.error());
        // An `options` object replaces the top level entirely: a title beside it is not looked at.
        const Body fields = *options != nullptr && (*options)->is_object() ? Body{**options} : call.body;
        const CallArgs args(call.name, fields);
        auto title = args.optional_text("title");
        if (!title) return call.responder->reject(title.error());
        auto body = args.optional_text("body");
        if (!body) return call.responder->reject(body.error());
        notifier->push(Note{title->value_or(""), body->value_or(""), default_icon(), call.responder});
    };
    facility.commands["notify"] = notify;
    facility.commands["show"] = notify;
    return facility;
}

}  // namespace framework
