#pragma once
// The folder watcher of the workspace and the page events it gives.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/fs/watcher.h"
#include "platform/webshell/app_handle.h"
#include "workspace/connector_state.h"

namespace vorn::workspace {

inline constexpr std::string_view LOCAL_SOURCE_CHANGED_EVENT = "vorn://local-source-changed";

// The payload of one LOCAL_SOURCE_CHANGED_EVENT.
struct LocalSourceChanged {
    std::string relative_path;  // under the workspace folder, "/" between components
    std::string kind;
};

// The members of the payload's JSON object, in order (base/json/record_writer.h).
template <class Fields>
void write_fields(Fields& out, const LocalSourceChanged& change) {
    out.text("relativePath", change.relative_path);
    out.text("kind", change.kind);
}

// The text the page sees for a kind: "Create(Any)", "Remove(Any)", "Modify(Any)",
// "Modify(Name(From))" or "Modify(Name(To))".
std::string_view kind_text(fs::ChangeKind kind);

// What forward_folder_event works with: its own handle and the folder it reports under.
struct WatchContext {
    webshell::AppHandle app;
    std::filesystem::path root;
};

// Sends one event for each path of `result` that names a spreadsheet under `context.root`, in
// the order of the paths; a watcher error gives nothing. Runs on the watcher's thread and
// touches no shared state.
void forward_folder_event(const WatchContext& context, const Result<fs::ChangeEvent>& result);

// Watches `folder` recursively with forward_folder_event and puts the new watcher in
// `state.watcher`. The watcher there is dropped first, also when the new one then fails: the
// field is then empty, and the error is the watcher's text, or "Pemantau folder tidak tersedia"
// for a poisoned lock.
Result<void> start_watcher(const webshell::AppHandle& app, const std::filesystem::path& folder,
                           workspace::ConnectorState& state);

}  // namespace vorn::workspace
