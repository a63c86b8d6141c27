/*
 * Forwards each dialog request to the application core's backend entry; with no application or no
 * entry installed, the folder chooser answers as canceled and the confirmation as No.
 */
#include "platform/dialogs/dialogs.h"

#include "platform/webshell/app_core.h"

namespace vorn::dialogs {

std::optional<std::filesystem::path> pick_folder(const webshell::AppHandle& app,
                                                 std::string_view title) {
    if (!app || !app.core()->pick_folder) {
        return std::nullopt;
    }
    return app.core()->pick_folder(title);
}

bool confirm_yes_no(const webshell::AppHandle& app, std::string_view title, std::string_view text,
                    MessageLevel level) {
    if (!app || !app.core()->confirm_yes_no) {
        return false;
    }
    return app.core()->confirm_yes_no(title, text, level);
}

}  // namespace vorn::dialogs
