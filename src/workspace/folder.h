#pragma once
// The workspace folder: the one folder, chosen by the user, that the file commands work in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/webshell/app_handle.h"
#include "workspace/connector_state.h"

namespace vorn::workspace {

inline constexpr std::string_view NO_WORKSPACE_TEXT = "Pilih folder kerja lokal terlebih dahulu";
inline constexpr std::string_view PICK_FOLDER_TITLE = "Pilih folder kerja Vorn AI";
inline constexpr std::string_view PICK_CANCELLED_TEXT = "Pemilihan folder dibatalkan";

// The answer of desktop_status and select_local_workspace.
struct DesktopStatus {
    bool available = true;
    bool connected = false;
    std::optional<std::string> workspace_name;
};

// The members of the status's JSON object, in order (base/json/record_writer.h); a missing name
// is null.
template <class Fields>
void write_fields(Fields& out, const DesktopStatus& status) {
    out.boolean("available", status.available);
    out.boolean("connected", status.connected);
    out.optional_text("workspaceName", status.workspace_name);
}

// An operating-system string as text, each invalid sequence replaced by U+FFFD.
std::string to_lossy_text(const std::filesystem::path& path);

// The name the page shows for a workspace folder: its last component as text; none for a path
// without one (the file-system root).
std::optional<std::string> workspace_name(const std::filesystem::path& folder);

// A copy of the workspace folder (canonical), taken under its lock; "Status folder lokal tidak
// tersedia" when the lock is poisoned, NO_WORKSPACE_TEXT when no folder is set.
Result<std::filesystem::path> current_workspace(workspace::ConnectorState& state);

// Whether a folder is set, and its name. Never fails: a poisoned lock answers as no folder.
DesktopStatus desktop_status(workspace::ConnectorState& state);

// Asks the user for a folder (blocking this command, not the UI loop), then in this order: its
// canonical form, workspace.json written, the state set, a watcher started on it. A failure
// leaves what the earlier steps did in force.
Result<DesktopStatus> select_local_workspace(webshell::AppHandle app,
                                             workspace::ConnectorState& state);

// Stops the watcher, clears the folder, then removes workspace.json when there is one.
Result<void> disconnect_local_workspace(webshell::AppHandle app, workspace::ConnectorState& state);

}  // namespace vorn::workspace
