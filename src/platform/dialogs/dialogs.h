#pragma once
// The native dialogs: a folder chooser and a Yes/No message box. Each is modal to the
// application's main window and is shown from the UI thread: the call blocks its caller until
// the dialog closes, while the UI loop goes on (so further page calls may arrive meanwhile).

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/webshell/app_handle.h"

namespace vorn::dialogs {

enum class MessageLevel { Info, Warning, Error };

// The folder the user chose, or nothing when the chooser was cancelled or cannot be shown.
// No start folder, no filters.
std::optional<std::filesystem::path> pick_folder(const webshell::AppHandle& app,
                                                 std::string_view title);

// True only when the user answered Yes; No, closing the box and a box that cannot be shown
// all give false.
bool confirm_yes_no(const webshell::AppHandle& app, std::string_view title, std::string_view text,
                    MessageLevel level);

}  // namespace vorn::dialogs
