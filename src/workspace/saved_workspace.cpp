/*
 * Finds the saved workspace choice: saved_workspace_path builds the file's location in the
 * per-user configuration folder, and load_saved_workspace takes it through read, parse,
 * canonicalize and a folder check, turning any failed step into nothing.
 */
#include "workspace/saved_workspace.h"

#include <utility>

#include "platform/fs/file_ops.h"
#include "platform/fs/paths.h"

namespace vorn::workspace {

Result<std::filesystem::path> saved_workspace_path(const webshell::AppHandle& app) {
    const std::filesystem::path folder = VORN_TRY(webshell::app_config_dir(app));
    // The folder is made before the path is handed back, and a failure to make it passes up
    // through VORN_TRY.
    VORN_TRY(fs::create_folders(folder));
    return folder / SAVED_WORKSPACE_FILE;
}

std::optional<std::filesystem::path> load_saved_workspace(const webshell::AppHandle& app) {
    const auto file = saved_workspace_path(app);
    if (!file) {
        return std::nullopt;
    }
    const auto text = fs::read_whole_file(*file);
    if (!text) {
        return std::nullopt;
    }
    const auto saved = parse_saved_workspace(*text);
    if (!saved) {
        return std::nullopt;
    }
    auto folder = fs::canonicalize_path(std::filesystem::path(saved->path));
    if (!folder) {
        return std::nullopt;
    }
    // A path that exists but is not a folder, or whose kind cannot be read, is refused too.
    const auto kind = fs::file_kind(*folder);
    if (!kind || *kind != fs::FileKind::Folder) {
        return std::nullopt;
    }
    return std::move(*folder);
}

}  // namespace vorn::workspace
