#pragma once
// workspace.json: the folder choice that survives a restart, in the per-user configuration
// folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/webshell/app_handle.h"

namespace vorn::workspace {

inline constexpr std::string_view SAVED_WORKSPACE_FILE = "workspace.json";

struct SavedWorkspace {
    std::string path;
};

// The file's path: app_config_dir joined with "workspace.json". Creates the configuration
// folder and its missing parents on every call.
Result<std::filesystem::path> saved_workspace_path(const webshell::AppHandle& app);

// The file's text for `folder`: {"path": <folder as lossy text>}, two-space indented, no line
// break at the end.
std::string saved_workspace_text(const std::filesystem::path& folder);

// Reads the file's text. Accepted: an object holding the key "path" exactly once with a string
// value (other keys of any value are skipped, in any order), or an array of exactly one string;
// only space, tab, line feed and carriage return around it. Anything else gives nothing.
std::optional<SavedWorkspace> parse_saved_workspace(std::string_view text);

// The saved folder, canonical, when the file names a folder that exists; nothing otherwise, for
// whatever reason. Never reports and never touches the file.
std::optional<std::filesystem::path> load_saved_workspace(const webshell::AppHandle& app);

}  // namespace vorn::workspace
