#pragma once
// The workspace folder: the one folder, chosen by the user, that the file commands work in.

#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "shell/connector_state.h"

namespace vorn::workspace {

inline constexpr std::string_view NO_WORKSPACE_TEXT = "Pilih folder kerja lokal terlebih dahulu";

// A copy of the workspace folder (canonical), taken under its lock; "Status folder lokal tidak
// tersedia" when the lock is poisoned, NO_WORKSPACE_TEXT when no folder is set.
Result<std::filesystem::path> current_workspace(shell::ConnectorState& state);

}  // namespace vorn::workspace
