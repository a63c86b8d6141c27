#pragma once
// The native dialogs: a folder chooser and a Yes/No message box. The program shows them through
// its application (webshell::pick_folder, webshell::confirm_yes_no), which hands them to its
// backend: on GTK dialogs_gtk.h, modal to the main window.

namespace vorn::dialogs {

enum class MessageLevel { Info, Warning, Error };

}  // namespace vorn::dialogs
