#pragma once
// Which files the page may name: a relative path of the page's becomes a canonical file path
// inside the workspace folder with a spreadsheet extension, or is refused.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace vorn::workspace {

inline constexpr std::string_view PATH_NOT_ALLOWED_TEXT = "Lokasi berkas tidak diizinkan";
inline constexpr std::string_view FILE_NOT_FOUND_TEXT = "Berkas lokal tidak ditemukan";
inline constexpr std::string_view OUTSIDE_OR_UNSUPPORTED_TEXT =
    "Berkas berada di luar folder kerja atau formatnya tidak didukung";

// The canonical path of the file that `relative_path` names in `workspace` (a canonical folder
// path). Both '/' and '\' separate components. A root, a drive prefix or a ".." component is
// refused with PATH_NOT_ALLOWED_TEXT before the disk is looked at; a path that cannot be
// canonicalized gives FILE_NOT_FOUND_TEXT; a canonical path outside the folder or without a
// spreadsheet extension gives OUTSIDE_OR_UNSUPPORTED_TEXT. Nothing checks that it is a file.
Result<std::filesystem::path> resolve_file(const std::filesystem::path& workspace,
                                           std::string_view relative_path);

// The part of `path` below `folder`, compared component by component (empty for the folder
// itself); nothing when `path` does not lie in `folder`.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& folder,
                                                const std::filesystem::path& path);

}  // namespace vorn::workspace
