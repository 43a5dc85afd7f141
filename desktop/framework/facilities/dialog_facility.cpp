/*
 * Shows GTK file choosers and message boxes for the page without blocking. A command first reads
 * its options, and a bad one rejects the call before any widget exists. It then builds the dialog
 * over the calling window, connects a response handler with a heap-allocated Pending, and returns.
 * When the user responds, the handler takes ownership of the Pending, destroys the dialog and
 * resolves the call: paths or null for files, true, false or null for messages.
 */
#include "framework/facilities/dialog_facility.hpp"

#include <filesystem>

#include <glib.h>

#include "framework/facilities/native_window.hpp"

namespace framework {

namespace {

// What a response handler needs once the command has returned. Allocated when the dialog is shown
// and owned by the handler from its first line on, so a handler must run only once for each.
struct Pending {
    std::shared_ptr<Responder> responder;
    bool multiple = false;
    int kind = 0;  // 0 file chooser, 1 question (true/false), 2 message (null)
};

// What the page chose for a dialog, read strictly: a member of the wrong kind refuses the call.
struct FileOptions {
    std::string title;
    // May be a folder, a full path or, when saving, a bare file name; empty leaves the choice to
    // the chooser.
    std::string default_path;
    bool directory = false;
    bool multiple = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

// An absent member is left as an empty string, and for the title and the labels empty means the
// built-in default.
struct MessageOptions {
    std::string message;
    std::string title;
    // Only "warning" and "error" have an effect; any other text falls back to the icon of the
    // command.
    std::string kind;
    std::string ok_label;
    std::string cancel_label;
};

// Makes an absent text and an empty one the same, while an error from the reader is passed on for
// the caller to reject with.
common::result<std::string> text_or_empty(const CallArgs& args, const char* key) {
    auto value = args.optional_text(key);
    if (!value) return common::fail(value.error());
    return value->value_or("");
}

common::result<bool> flag_or_false(const CallArgs& args, const char* key) {
    auto value = args.optional_flag(key);
    if (!value) return common::fail(value.error());
    return value->value_or(false);
}

// Absent options give the defaults: no title, no path, a single file, no filters. Otherwise the
// members are read one by one and the first bad one ends the reading, so a caller never gets
// half-read options.
common::result<FileOptions> file_options(const FacilityCall& call) {
    auto given = call.args().optional_value("options");
    if (!given) return common::fail(given.error());
    FileOptions options;
    if (*given == nullptr) return options;
    if (!(*given)->is_object())
        return common::fail(call.args().invalid_args("options", CallArgs::type_mismatch(**given, "a map")));
    // CallArgs reads from a Body, so the nested object is copied into one; errors about its
    // members then still carry the name of the command.
    const Body fields{**given};
    const CallArgs args(call.name, fields);
    auto title = text_or_empty(args, "title");
    if (!title) return common::fail(title.error());
    auto default_path = args.optional_location("defaultPath");
    if (!default_path) return common::fail(default_path.error());
    auto directory = flag_or_false(args, "directory");
    if (!directory) return common::fail(directory.error());
    auto multiple = flag_or_false(args, "multiple");
    if (!multiple) return common::fail(multiple.error());
    // Set before the filters are read, because the return for absent filters below hands out
    // `options` as it stands here.
    options = {*title, default_path->value_or(""), *directory, *multiple, {}};
    auto filters = args.optional_value("filters");
    if (!filters) return common::fail(filters.error());
    if (*filters == nullptr) return options;
    const auto malformed = [&] {
        return common::fail(args.invalid_args("filters", "expected a list of {name, extensions: [text]}"));
    };
    if (!(*filters)->is_array()) return malformed();
    for (const auto& filter : **filters) {
        if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string())
            return malformed();
        std::vector<std::string> extensions;
        // Extensions may be missing or null, which leaves the list empty, but one item that is not
        // a text refuses the whole call.
        if (auto list = filter.find("extensions"); list != filter.end() && !list->is_null()) {
            if (!list->is_array()) return malformed();
            for (const auto& extension : *list) {
                if (!extension.is_string()) return malformed();
                extensions.push_back(extension.get<std::string>());
            }
        }
        options.filters.emplace_back(filter["name"].get<std::string>(), std::move(extensions));
    }
    return options;
}

common::result<MessageOptions> message_options(const FacilityCall& call) {
    const CallArgs args = call.args();
    MessageOptions options;
    // Each key is paired with the field it fills, so a new text option needs a field and one more
    // pair here.
    for (auto [key, field] : {std::pair{"message", &options.message}, std::pair{"title", &options.title},
                              std::pair{"kind", &options.kind}, std::pair{"okLabel", &options.ok_label},
                              std::pair{"cancelLabel", &options.cancel_label}}) {
        auto value = text_or_empty(args, key);
        if (!value) return common::fail(value.error());
        *field = std::move(*value);
    }
    return options;
}

void add_filters(GtkFileChooser* chooser, const FileOptions& options) {
    for (const auto& [name, extensions] : options.filters) {
        // A new filter has a floating reference, which the chooser takes over when the filter is
        // added; it must not be unreferenced here.
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, name.c_str());
        for (const auto& extension : extensions)
            gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // Stays null unless the user accepts, so Cancel, Escape and closing the window all look the
    // same to the page.
    nlohmann::json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Read before the dialog is destroyed. The caller owns both the list and each name in it,
        // hence the two kinds of free.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        nlohmann::json paths = nlohmann::json::array();
        for (GSList* item = files; item != nullptr; item = item->next) {
            paths.push_back(static_cast<char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(files);
        // The shape follows the request, not the number of files: one chosen file gives
        // ["/a/b.png"] with `multiple` and "/a/b.png" without it.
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
    auto chosen = file_options(call);
    if (!chosen) return call.responder->reject(chosen.error());
    const FileOptions& options = *chosen;
    // Saving names one file, so `directory` and `multiple` are ignored for it.
    const bool directory = !save && options.directory;
    const bool multiple = !save && options.multiple;
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* parent = native_window(call.app, call.window_label);
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options.title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
    // Keeps the choice to local files, which have the file names that the response handler asks
    // for.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options);

    const std::string& default_path = options.default_path;
    // Tells whether the default path gave the chooser a folder to show; the home fallback below
    // depends on it.
    bool shows_folder = false;
    if (!default_path.empty()) {
        const std::filesystem::path path(default_path);
        std::error_code error;
        // The overload with an error code does not throw: a path that is missing or cannot be
        // examined just counts as no folder.
        if (std::filesystem::is_directory(path, error)) {
            shows_folder = gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
        } else if (save) {
            // A bare name is only a suggestion; a path also picks the folder.
            if (path.has_parent_path())
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            // For "/home/a/report.pdf" the chooser shows /home/a with report.pdf as the name; for
            // "report.pdf" only the name is set.
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        } else if (path.is_absolute()) {
            // A relative path is ignored when opening, as GTK needs an absolute file name here.
            shows_folder = gtk_file_chooser_set_filename(chooser, default_path.c_str());
        }
    }
    // Without a folder to show, GTK opens on its recent files, where a folder chooser can accept
    // nothing: its Open button stays insensitive even for a typed folder. It starts at home instead.
    if (directory && !shows_folder) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    // Takes the adjusted `multiple`, not the page's, so a save is answered with a single path.
    auto* pending = new Pending{call.responder, multiple, 0};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
    gtk_widget_show(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // A plain message has nothing to decide, so its answer is null however it was closed.
    if (pending->kind == 2) return pending->responder->resolve(nullptr);
    // Closing the window sends neither OK nor yes and so counts as false.
    pending->responder->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

// `ask` offers yes and no, `confirm` OK and cancel, `message` OK alone; the page may rename them.
void show_message_dialog(FacilityCall& call, const std::string& which) {
    auto chosen = message_options(call);
    if (!chosen) return call.responder->reject(chosen.error());
    const MessageOptions& args = *chosen;
    // The page's `kind` wins over the command: `ask` with "error" shows the error icon, and
    // without a kind the question icon.
    const GtkMessageType type = args.kind == "warning" ? GTK_MESSAGE_WARNING
                                : args.kind == "error" ? GTK_MESSAGE_ERROR
                                : which == "message"   ? GTK_MESSAGE_INFO
                                                       : GTK_MESSAGE_QUESTION;
    GtkWindow* parent = native_window(call.app, call.window_label);
    // The message goes through "%s", so percent signs in the page's text are not read as a format.
    // No stock buttons are requested because the labels may be the page's own.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", args.message.c_str());
    if (!args.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), args.title.c_str());
    const std::string& ok_label = args.ok_label;
    const std::string& cancel_label = args.cancel_label;
    // The response of the affirmative button, which becomes the default; `ask` changes it to yes,
    // in step with the button it adds.
    gint accept = GTK_RESPONSE_OK;
    if (which == "ask") {
        accept = GTK_RESPONSE_YES;
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.empty() ? "_No" : cancel_label.c_str(),
                              GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? "_Yes" : ok_label.c_str(),
                              GTK_RESPONSE_YES);
    } else if (which == "confirm") {
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.empty() ? "_Cancel" : cancel_label.c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? "_OK" : ok_label.c_str(),
                              GTK_RESPONSE_OK);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? "_OK" : ok_label.c_str(),
                              GTK_RESPONSE_OK);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), accept);
    // Kind 2 makes the handler answer null, kind 1 true or false.
    auto* pending = new Pending{call.responder, false, which == "message" ? 2 : 1};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    gtk_widget_show(dialog);
}

}  // namespace

// Leading dots and stars are dropped first, so "mp4", ".mp4" and "*.mp4" all give "*.[mM][pP]4".
std::string case_insensitive_pattern(const std::string& extension) {
    std::string bare = extension;
    while (!bare.empty() && (bare[0] == '.' || bare[0] == '*')) bare.erase(0, 1);
    // Nothing is left of "", "*" or "*.*", and the pattern then matches every file.
    if (bare.empty()) return "*";
    std::string pattern = "*.";
    for (unsigned char c : bare) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Digits, inner dots and the bytes of non-ASCII characters are copied as they are, so only
        // ASCII letters match in either case.
        if (!letter) {
            pattern.push_back(static_cast<char>(c));
            continue;
        }
        pattern += '[';
        // ASCII letter cases differ only in bit 0x20: 'G' is 0x47 and 'g' is 0x67, so setting the
        // bit gives the small letter and clearing it the capital.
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
    // Each handler keeps its own copy of the name, which selects the buttons and the kind of
    // answer when the command runs.
    for (const char* which : {"ask", "confirm", "message"})
        facility.commands[which] = [name = std::string(which)](FacilityCall& call) {
            show_message_dialog(call, name);
        };
    return facility;
}

}  // namespace framework
