#include "platform/dialogs/dialogs_gtk.h"

namespace vorn::dialogs::gtk {

std::optional<std::filesystem::path> pick_folder(GtkWindow* /*parent*/,
                                                 std::string_view /*title*/) {
    return std::nullopt;
}

bool confirm_yes_no(GtkWindow* /*parent*/, std::string_view /*title*/, std::string_view /*text*/,
                    MessageLevel /*level*/) {
    return false;
}

}  // namespace vorn::dialogs::gtk
