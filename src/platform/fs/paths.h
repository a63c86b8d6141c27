#pragma once
// Paths and file times as the program sees them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace vorn::fs {

// A file time: nanoseconds since 1970-01-01 00:00:00 UTC (negative before).
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The absolute path with every link resolved and no "." or ".." left; the path must exist.
// The error is the system's text.
Result<std::filesystem::path> canonicalize_path(const std::filesystem::path& path);

// An operating-system string as text: its bytes as UTF-8, each invalid sequence replaced by
// U+FFFD.
std::string os_string_lossy(const std::filesystem::path& path);

}  // namespace vorn::fs
