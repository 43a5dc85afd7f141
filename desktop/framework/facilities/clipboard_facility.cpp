/*
 * Answers the page's clipboard commands through GTK. A read starts a request and returns at once;
 * a heap-allocated shared pointer to the call's responder goes along as callback data, and the
 * matching callback takes it back and resolves or rejects. Each `hold` therefore needs exactly one
 * `take`. Writing text needs no callback and is answered directly.
 */
#include "framework/facilities/clipboard_facility.hpp"

#include <gtk/gtk.h>

namespace framework {

namespace {

GtkClipboard* clipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// The responder travels through GTK's callback data and is freed by the callback.
gpointer hold(const std::shared_ptr<Responder>& responder) {
    // The copy keeps the responder alive after the command has returned and its FacilityCall is
    // gone.
    return new std::shared_ptr<Responder>(responder);
}

std::shared_ptr<Responder> take(gpointer data) {
    // Deletes the heap-held pointer on return, so a second `take` of the same data would read
    // freed memory.
    std::unique_ptr<std::shared_ptr<Responder>> held(static_cast<std::shared_ptr<Responder>*>(data));
    return *held;
}

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
    // No text on the clipboard reads as an empty string, not as null.
    take(data)->resolve(text == nullptr ? std::string() : std::string(text));
}

void on_targets_for_image(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
    // FALSE also accepts image formats that GdkPixbuf can read but not write.
    take(data)->resolve(atoms != nullptr && gtk_targets_include_image(atoms, count, FALSE));
}

void on_targets_for_files(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
    take(data)->resolve(atoms != nullptr && gtk_targets_include_uri(atoms, count));
}

void on_image(GtkClipboard*, GdkPixbuf* image, gpointer data) {
    // Taken before the first return, so that each way out frees the held pointer.
    auto responder = take(data);
    if (image == nullptr) return responder->resolve(nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr)) {
        // The text is copied before the error that owns it is freed.
        const std::string message = error != nullptr ? error->message : "cannot encode the image";
        if (error != nullptr) g_error_free(error);
        return responder->reject(message);
    }
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
    g_free(buffer);
    std::string url = std::string("data:image/png;base64,") + base64;
    g_free(base64);
    responder->resolve(std::move(url));
}

void on_uris(GtkClipboard*, gchar** uris, gpointer data) {
    nlohmann::json paths = nlohmann::json::array();
    // With no URIs the list is null and the page gets an empty array.
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
        // Only local files have a path; other URIs are not files the page can read.
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path == nullptr) continue;
        paths.push_back(path);
        g_free(path);
    }
    take(data)->resolve(std::move(paths));
}

}  // namespace

Facility make_clipboard_facility() {
    Facility facility;
    facility.name = "clipboard";
    facility.commands["read_text"] = [](FacilityCall& call) {
        gtk_clipboard_request_text(clipboard(), on_text, hold(call.responder));
    };
    facility.commands["write_text"] = [](FacilityCall& call) {
        const auto text = call.args().text("text");
        if (!text) return call.responder->reject(text.error());
        gtk_clipboard_set_text(clipboard(), text->c_str(), static_cast<gint>(text->size()));
        // Asks for the text to be kept by a clipboard manager, so that it can outlive this
        // process.
        gtk_clipboard_store(clipboard());
        call.responder->resolve(nullptr);
    };
    facility.commands["has_image"] = [](FacilityCall& call) {
        gtk_clipboard_request_targets(clipboard(), on_targets_for_image, hold(call.responder));
    };
    facility.commands["read_image_base64"] = [](FacilityCall& call) {
        gtk_clipboard_request_image(clipboard(), on_image, hold(call.responder));
    };
    facility.commands["has_files"] = [](FacilityCall& call) {
        gtk_clipboard_request_targets(clipboard(), on_targets_for_files, hold(call.responder));
    };
    facility.commands["read_files"] = [](FacilityCall& call) {
        gtk_clipboard_request_uris(clipboard(), on_uris, hold(call.responder));
    };
    return facility;
}

}  // namespace framework
