#pragma once
// The two rules that every use of workspace files shares: which names are spreadsheets, and how
// a file time becomes the page's `modifiedMs`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/fs/paths.h"

namespace vorn::workspace {

// Whether the last component of `path` has the extension xlsx, xls, csv or ods, compared after
// ASCII lower-casing. Only the text is looked at, never the disk: a removed file and a folder
// named "old.csv" are judged alike.
bool is_supported_spreadsheet(const std::filesystem::path& path);
// The same test for one name (no separators), as a folder lists it.
bool is_supported_name(std::string_view name);

// The last component of `path` as the system spells it: its final name, separators and "."
// components at the end not counting; none for an empty path, a root, or a path ending in "..".
std::optional<std::string_view> last_component(const std::filesystem::path& path);

// The extension of a file name as is_supported_spreadsheet sees it: the bytes after its last
// '.', none when there is no '.', when the only '.' leads, or for "..". May be empty.
std::optional<std::string_view> name_extension(std::string_view name);

// Whether the page can name the item at `relative` (below the workspace folder, "/" between
// its components): the page's paths take "\\" as a separator too, so a component that holds
// one would name another path, and whatever lies below such a folder is out of reach as well.
bool is_nameable_relative_path(std::string_view relative);

// Milliseconds since 1970-01-01 UTC, the fraction's sub-millisecond rest dropped; 0 for a time
// before 1970 or no time at all, the largest count for one past what 64 bits can count.
std::uint64_t epoch_millis(std::optional<fs::FileTime> time);

}  // namespace vorn::workspace
