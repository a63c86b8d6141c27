#pragma once
// Paths and file times as the program sees them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace vorn::fs {

// A file time as the system keeps it: whole seconds since 1970-01-01 00:00:00 UTC (negative
// before) and the nanoseconds of the fraction (0 to 999,999,999, counted forwards from the
// second). Every time a file system can hold fits, which 64-bit nanoseconds would not.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// The absolute path with every link resolved and no "." or ".." left; the path must exist, and
// be shorter than the system takes (PATH_MAX). The error is the system's text.
Result<std::filesystem::path> canonicalize_path(const std::filesystem::path& path);

// An operating-system string as text: its bytes as UTF-8, each invalid sequence replaced by
// U+FFFD.
std::string os_string_lossy(const std::filesystem::path& path);

}  // namespace vorn::fs
