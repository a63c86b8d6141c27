#pragma once
// Whole-file operations on small files of the program's own, and what a path names. Each error
// is the system's text.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::fs {

enum class FileKind { Folder, File, Other };

// What `path` names, following links.
Result<FileKind> file_kind(const std::filesystem::path& path);

// Creates `folder` and every missing parent; an existing folder is no failure.
Result<void> create_folders(const std::filesystem::path& folder);

Result<std::string> read_whole_file(const std::filesystem::path& path);

// Opens `path` for writing (created when missing, emptied when present) and writes `content`.
// Not atomic: a failure after the open may leave the file empty or partly written.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view content);

// Removes the file (or the link) `path`.
Result<void> remove_file(const std::filesystem::path& path);

}  // namespace vorn::fs
