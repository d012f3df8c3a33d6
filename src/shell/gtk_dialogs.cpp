// GtkMessageDialog for message/confirm, GtkFileChooserNative for the directory picker.
#include "shell/gtk_dialogs.hpp"

#include "core/glib_handles.hpp"

#include <gtk/gtk.h>

namespace velmora {

namespace {

// Each dialog blocks its caller in a nested GTK main loop, so the answer comes back as a plain
// return value while other main-loop work goes on. The parent is asked for anew at every call,
// which attaches the dialog to the window that is current at that moment.
int run_message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                       const std::string& text) {
    // The text goes in as the argument of "%s", so a message such as "50% done" is shown literally
    // and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response;
}

}  // namespace

void GtkDialogProvider::message(const std::string& title, const std::string& text) {
    run_message_dialog(GTK_WINDOW(parent_()), GTK_MESSAGE_INFO, GTK_BUTTONS_OK, title, text);
}

bool GtkDialogProvider::confirm(const std::string& title, const std::string& text) {
    // Closing the dialog by Escape or by its window button gives another response code, so it
    // counts as a refusal.
    return run_message_dialog(GTK_WINDOW(parent_()), GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, title, text) ==
           GTK_RESPONSE_OK;
}

std::optional<std::string> GtkDialogProvider::pick_directory(const DirectoryPickerOptions& options) {
    GObjectPtr<GtkFileChooserNative> native(gtk_file_chooser_native_new(options.title.c_str(), GTK_WINDOW(parent_()),
                                                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                                        "_Auswählen", "_Abbrechen"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (options.start_directory && !options.start_directory->empty())
        gtk_file_chooser_set_current_folder(chooser, options.start_directory->c_str());
    std::optional<std::string> result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native.get())) == GTK_RESPONSE_ACCEPT) {
        // GTK hands over an allocated string that is copied and then freed here. A choice without
        // a local path gives null and leaves the result empty, just like a cancel.
        if (char* path = gtk_file_chooser_get_filename(chooser)) {
            result = path;
            g_free(path);
        }
    }
    return result;
}

}  // namespace velmora
