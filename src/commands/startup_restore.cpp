/*
 * Restores the workspace folder saved by an earlier run: it loads the folder, stores it in the
 * managed ConnectorState under the state's lock, then starts that folder's watcher. The setup hook
 * wraps this, so any error only becomes a line on standard error.
 */
#include "commands/startup_restore.h"

#include <string>

#include "config/app_config.h"
#include "platform/process/process.h"
#include "workspace/change_events.h"
#include "workspace/connector_state.h"
#include "workspace/saved_workspace.h"

namespace vorn::commands {

Result<void> restore_workspace_from_saved(webshell::AppHandle& app) {
    const webshell::AppHandle handle = webshell::clone_app_handle(app);
    const auto folder = workspace::load_saved_workspace(handle);
    if (!folder) {
        return {};
    }
    auto* state = webshell::get_managed_state<workspace::ConnectorState>(handle);
    if (state == nullptr) {
        return fail("state not managed: ConnectorState");
    }
    {
        // The inner block releases the lock before start_watcher is called.
        auto field = state->workspace.lock();
        if (field.poisoned()) {
            return fail(std::string(workspace::WORKSPACE_UNAVAILABLE_TEXT));
        }
        *field = *folder;
    }
    return workspace::start_watcher(handle, *folder, *state);
}

Result<void> restore_saved_workspace(webshell::AppHandle& app) {
    if (auto restored = restore_workspace_from_saved(app); !restored) {
        process::write_error_line(std::string(config::PRODUCT_NAME) + ": " + restored.error());
    }
    return {};
}

}  // namespace vorn::commands
