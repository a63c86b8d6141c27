#pragma once
// Whole-file operations on small files of the program's own, and what a path names. Each error
// is the system's text.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vorn::fs {

enum class FileKind { Folder, File, Other };

// What `path` names, following links.
Result<FileKind> file_kind(const std::filesystem::path& path);

// Creates `folder` and every missing parent; an existing folder is no failure.
Result<void> create_folders(const std::filesystem::path& folder);

Result<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces `path` with `content` so that a crash leaves the old file or the new one, each whole:
// the content goes to a new temporary file in the same folder, is flushed to stable storage and
// renamed over `path`, and the folder's entry is flushed after it. The file keeps the
// permissions of the one it replaces. A failure removes the temporary file and leaves `path`
// as it was.
Result<void> replace_file_durably(const std::filesystem::path& path, std::string_view content);

// Removes the file (or the link) `path`.
Result<void> remove_file(const std::filesystem::path& path);

}  // namespace vorn::fs
