#pragma once
// The setup hook: the folder saved by an earlier run comes back at start-up, with its watcher.

#include "base/result.h"
#include "platform/webshell/app_handle.h"

namespace vorn::commands {

// Puts the folder that workspace.json names (when it still exists) into ConnectorState and
// starts its watcher. Nothing saved is no failure. The error is the watcher's text (the folder
// then stays stored and no watcher runs), or "Status folder lokal tidak tersedia".
Result<void> restore_workspace_from_saved(webshell::AppHandle& app);

// The shell's setup hook. The program stays usable without a watcher, so an error of
// restore_workspace_from_saved does not stop the start: it becomes one line on standard error,
// "Vorn AI Desktop: <error>", and the hook succeeds.
Result<void> restore_saved_workspace(webshell::AppHandle& app);

}  // namespace vorn::commands
