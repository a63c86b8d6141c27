#pragma once
// The text of workspace.json: how the folder choice is written and the strict reading of it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::workspace {

struct SavedWorkspace {
    std::string path;
};

// The file's text for `folder`: {"path": <folder as lossy text>}, two-space indented, no line
// break at the end.
std::string saved_workspace_text(const std::filesystem::path& folder);

// Reads the file's text. Accepted: an object holding the key "path" exactly once with a string
// value (other keys of any value are skipped, in any order), or an array of exactly one string;
// only space, tab, line feed and carriage return around it. Anything else gives nothing.
std::optional<SavedWorkspace> parse_saved_workspace(std::string_view text);

}  // namespace vorn::workspace
