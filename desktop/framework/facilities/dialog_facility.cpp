#include "framework/facilities/dialog_facility.hpp"

#include <filesystem>

#include <glib.h>

#include "framework/facilities/call_args.hpp"
#include "framework/facilities/native_window.hpp"

namespace framework {

namespace {

struct Pending {
    std::shared_ptr<Responder> responder;
    bool multiple = false;
    int kind = 0;  // 0 file chooser, 1 question (true/false), 2 message (null)
};

const nlohmann::json& options_of(const Body& body) {
    static const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json* options = body_member(body, "options");
    if (options != nullptr && options->is_object()) return *options;
    const auto* whole = std::get_if<nlohmann::json>(&body);
    return whole != nullptr && whole->is_object() ? *whole : empty;
}

std::string text_of(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
    auto it = options.find("filters");
    if (it == options.end() || !it->is_array()) return;
    for (const auto& filter : *it) {
        if (!filter.is_object()) continue;
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, text_of(filter, "name").c_str());
        if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array()) {
            for (const auto& extension : *extensions)
                if (extension.is_string())
                    gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(extension.get<std::string>()).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    nlohmann::json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        nlohmann::json paths = nlohmann::json::array();
        for (GSList* item = files; item != nullptr; item = item->next) {
            paths.push_back(static_cast<char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(files);
        if (pending->multiple) {
            answer = std::move(paths);
        } else if (!paths.empty()) {
            answer = paths[0];
        }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    pending->responder->resolve(std::move(answer));
}

void show_file_dialog(FacilityCall& call, bool save) {
    const nlohmann::json& options = options_of(call.body);
    const bool directory = !save && flag_of(options, "directory");
    const bool multiple = !save && flag_of(options, "multiple");
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* parent = native_window(call.app, call.window_label);
    const std::string title = text_of(options, "title");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options);

    const std::string default_path = text_of(options, "defaultPath");
    if (!default_path.empty()) {
        const std::filesystem::path path(default_path);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
        } else if (save) {
            // A bare name is only a suggestion; a path also picks the folder.
            if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        } else if (path.is_absolute()) {
            gtk_file_chooser_set_filename(chooser, default_path.c_str());
        }
    }
    auto* pending = new Pending{call.responder, multiple, 0};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
    gtk_widget_show(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (pending->kind == 2) return pending->responder->resolve(nullptr);
    pending->responder->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

// `ask` offers yes and no, `confirm` OK and cancel, `message` OK alone; the page may rename them.
void show_message_dialog(FacilityCall& call, const std::string& which) {
    const auto* whole = std::get_if<nlohmann::json>(&call.body);
    const nlohmann::json& args = whole != nullptr && whole->is_object() ? *whole : options_of(call.body);
    const std::string kind = text_of(args, "kind");
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                : which == "message" ? GTK_MESSAGE_INFO
                                                     : GTK_MESSAGE_QUESTION;
    GtkWindow* parent = native_window(call.app, call.window_label);
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", text_of(args, "message").c_str());
    const std::string title = text_of(args, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    const std::string ok_label = text_of(args, "okLabel");
    const std::string cancel_label = text_of(args, "cancelLabel");
    gint accept = GTK_RESPONSE_OK;
    if (which == "ask") {
        accept = GTK_RESPONSE_YES;
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.empty() ? "_No" : cancel_label.c_str(), GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? "_Yes" : ok_label.c_str(), GTK_RESPONSE_YES);
    } else if (which == "confirm") {
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.empty() ? "_Cancel" : cancel_label.c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? "_OK" : ok_label.c_str(), GTK_RESPONSE_OK);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? "_OK" : ok_label.c_str(), GTK_RESPONSE_OK);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), accept);
    auto* pending = new Pending{call.responder, false, which == "message" ? 2 : 1};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    gtk_widget_show(dialog);
}

}  // namespace

std::string case_insensitive_pattern(const std::string& extension) {
    std::string bare = extension;
    while (!bare.empty() && (bare[0] == '.' || bare[0] == '*')) bare.erase(0, 1);
    if (bare.empty()) return "*";
    std::string pattern = "*.";
    for (unsigned char c : bare) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) {
            pattern.push_back(static_cast<char>(c));
            continue;
        }
        pattern += '[';
        pattern.push_back(static_cast<char>(c | 0x20));
        pattern.push_back(static_cast<char>(c & ~0x20));
        pattern += ']';
    }
    return pattern;
}

Facility make_dialog_facility() {
    Facility facility;
    facility.name = "dialog";
    facility.commands["open"] = [](FacilityCall& call) { show_file_dialog(call, false); };
    facility.commands["save"] = [](FacilityCall& call) { show_file_dialog(call, true); };
    for (const char* which : {"ask", "confirm", "message"})
        facility.commands[which] = [name = std::string(which)](FacilityCall& call) { show_message_dialog(call, name); };
    return facility;
}

}  // namespace framework
