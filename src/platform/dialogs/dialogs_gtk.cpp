#include "platform/dialogs/dialogs_gtk.h"

#include <string>

namespace vorn::dialogs::gtk {

std::optional<std::filesystem::path> pick_folder(GtkWindow* parent, std::string_view title) {
    const std::string title_text(title);
    // The buttons in the system's own wording, from GTK's translations.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title_text.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Select"),
        GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    // With no current folder GTK 3 opens on "Recent", where a typed folder is not taken; the
    // home folder is where the system's own choosers start.
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());

    // A nested main loop: the UI goes on while the calling command waits here.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

bool confirm_yes_no(GtkWindow* parent, std::string_view title, std::string_view text,
                    MessageLevel level) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    const char* icon = "dialog-information";
    if (level == MessageLevel::Warning) {
        type = GTK_MESSAGE_WARNING;
        icon = "dialog-warning";
    } else if (level == MessageLevel::Error) {
        type = GTK_MESSAGE_ERROR;
        icon = "dialog-error";
    }
    const std::string message(text);
    // Plain text, never markup: the message may carry the page's own text.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type, GTK_BUTTONS_NONE, "%s", message.c_str());
    // GTK 3 no longer shows the level's icon by itself; the image call is the one way to.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    gtk_widget_show(image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Fixed labels with mnemonics, so that Alt+Y and Alt+N answer in every locale.
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES,
                           nullptr);
    const std::string caption(title);
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    // Runs a nested main loop: the UI goes on while the caller waits for the answer.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_YES;
}

}  // namespace vorn::dialogs::gtk
