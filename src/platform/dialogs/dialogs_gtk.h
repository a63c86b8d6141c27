#pragma once
// The GTK 3 dialogs behind platform/dialogs. UI thread only; `parent` may be null.

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/dialogs/dialogs.h"

namespace vorn::dialogs::gtk {

std::optional<std::filesystem::path> pick_folder(GtkWindow* parent, std::string_view title);

bool confirm_yes_no(GtkWindow* parent, std::string_view title, std::string_view text,
                    MessageLevel level);

}  // namespace vorn::dialogs::gtk
