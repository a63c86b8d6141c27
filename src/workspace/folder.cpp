/*
 * Reads and changes the workspace folder that ConnectorState holds under its poisonable lock. Each
 * access takes the lock, checks for poisoning and then copies or sets the path.
 * select_local_workspace runs in a fixed order: pick a folder, make it canonical, save it, set the
 * state, then start a watcher. disconnect_local_workspace undoes this in the order watcher,
 * folder, saved file.
 */
#include "workspace/folder.h"

#include <string>

#include "platform/fs/file_ops.h"
#include "platform/fs/paths.h"
#include "workspace/change_events.h"
#include "workspace/names.h"
#include "workspace/saved_workspace.h"

namespace vorn::workspace {

std::string to_lossy_text(const std::filesystem::path& path) {
    return fs::os_string_lossy(path);
}

std::optional<std::string> workspace_name(const std::filesystem::path& folder) {
    // Returns none for a root or empty path, and the page then shows no name.
    const auto name = last_component(folder);
    if (!name) {
        return std::nullopt;
    }
    return to_lossy_text(std::filesystem::path(*name));
}

Result<std::filesystem::path> current_workspace(workspace::ConnectorState& state) {
    auto folder = state.workspace.lock();
    if (folder.poisoned()) {
        return fail(std::string(workspace::WORKSPACE_UNAVAILABLE_TEXT));
    }
    if (!folder->has_value()) {
        return fail(std::string(NO_WORKSPACE_TEXT));
    }
    // Returns a copy of the path, so the caller holds nothing once the guard is released.
    return **folder;
}

DesktopStatus desktop_status(workspace::ConnectorState& state) {
    std::optional<std::filesystem::path> folder;
    {
        auto field = state.workspace.lock();
        if (field.poisoned()) {
            return DesktopStatus{};
        }
        // Copies the path so that the lock is released before workspace_name runs.
        folder = *field;
    }
    if (!folder) {
        return DesktopStatus{};
    }
    return DesktopStatus{.connected = true, .workspace_name = workspace_name(*folder)};
}

Result<DesktopStatus> select_local_workspace(webshell::AppHandle app,
                                             workspace::ConnectorState& state) {
    const auto picked = webshell::pick_folder(app, PICK_FOLDER_TITLE);
    if (!picked) {
        return fail(std::string(PICK_CANCELLED_TEXT));
    }
    // Each VORN_TRY returns its error at once, so a failure here or below keeps whatever the
    // earlier steps already did.
    const std::filesystem::path folder = VORN_TRY(fs::canonicalize_path(*picked));
    const std::filesystem::path file = VORN_TRY(saved_workspace_path(app));
    // The file is written before the state changes, so a failed save leaves the previous folder in
    // force.
    VORN_TRY(fs::replace_file_durably(file, saved_workspace_text(folder)));
    {
        auto field = state.workspace.lock();
        if (field.poisoned()) {
            return fail(std::string(workspace::WORKSPACE_UNAVAILABLE_TEXT));
        }
        *field = folder;
    }
    // The folder is already set when this runs, so a failed watcher leaves the folder connected
    // but unwatched.
    VORN_TRY(start_watcher(app, folder, state));
    return DesktopStatus{.connected = true, .workspace_name = workspace_name(folder)};
}

Result<void> disconnect_local_workspace(webshell::AppHandle app, workspace::ConnectorState& state) {
    {
        auto watcher = state.watcher.lock();
        // A poisoned watcher lock returns before the folder is cleared, which leaves the folder
        // still set.
        if (watcher.poisoned()) {
            return fail(std::string(workspace::WATCHER_UNAVAILABLE_TEXT));
        }
        watcher->reset();  // stops it, under the lock
    }
    {
        auto folder = state.workspace.lock();
        if (folder.poisoned()) {
            return fail(std::string(workspace::WORKSPACE_UNAVAILABLE_TEXT));
        }
        folder->reset();
    }
    const std::filesystem::path file = VORN_TRY(saved_workspace_path(app));
    // If removal fails, the error is returned even though the state has already been cleared.
    if (!fs::file_kind(file)) {
        return {};  // nothing saved, or nothing that can be looked at
    }
    return fs::remove_file(file);
}

}  // namespace vorn::workspace
