#pragma once
// workspace.json: the folder choice that survives a restart, in the per-user configuration
// folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/webshell/app_handle.h"
#include "workspace/saved_workspace_text.h"

namespace vorn::workspace {

inline constexpr std::string_view SAVED_WORKSPACE_FILE = "workspace.json";

// The file's path: app_config_dir joined with "workspace.json". Creates the configuration
// folder and its missing parents on every call.
Result<std::filesystem::path> saved_workspace_path(const webshell::AppHandle& app);

// The saved folder, canonical, when the file names a folder that exists; nothing otherwise, for
// whatever reason. Never reports and never touches the file.
std::optional<std::filesystem::path> load_saved_workspace(const webshell::AppHandle& app);

}  // namespace vorn::workspace
