#include "platform/dialogs/dialogs_gtk.h"

#include <string>

namespace vorn::dialogs::gtk {

std::optional<std::filesystem::path> pick_folder(GtkWindow* /*parent*/,
                                                 std::string_view /*title*/) {
    return std::nullopt;
}

bool confirm_yes_no(GtkWindow* parent, std::string_view title, std::string_view text,
                    MessageLevel level) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (level == MessageLevel::Warning) {
        type = GTK_MESSAGE_WARNING;
    } else if (level == MessageLevel::Error) {
        type = GTK_MESSAGE_ERROR;
    }
    const std::string message(text);
    // Plain text, never markup: the message may carry the page's own text.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type, GTK_BUTTONS_NONE, "%s", message.c_str());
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
