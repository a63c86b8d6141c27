#include "workspace/change_events.h"

#include <memory>
#include <utility>

#include "base/json/record_writer.h"
#include "platform/fs/paths.h"
#include "workspace/names.h"
#include "workspace/resolve.h"

namespace vorn::workspace {

std::string_view kind_text(fs::ChangeKind kind) {
    switch (kind) {
        case fs::ChangeKind::Create:
            return "Create(Any)";
        case fs::ChangeKind::Remove:
            return "Remove(Any)";
        case fs::ChangeKind::Modify:
            return "Modify(Any)";
        case fs::ChangeKind::RenameFrom:
            return "Modify(Name(From))";
        case fs::ChangeKind::RenameTo:
            return "Modify(Name(To))";
    }
    return "Any";
}

void forward_folder_event(const WatchContext& context, const Result<fs::ChangeEvent>& result) {
    if (!result) {
        return;
    }
    const std::string_view kind = kind_text(result->kind);
    for (const std::filesystem::path& path : result->paths) {
        if (!is_supported_spreadsheet(path)) {
            continue;
        }
        const auto relative = path_below(context.root, path);
        if (!relative) {
            continue;
        }
        if (!is_nameable_relative_path(relative->native())) {
            continue;  // the page could not name it, and the path would be another file's
        }
        const LocalSourceChanged change{fs::os_string_lossy(*relative), std::string(kind)};
        (void)webshell::emit_page_event(context.app, LOCAL_SOURCE_CHANGED_EVENT,
                                        json::to_json(change));
    }
}

Result<void> start_watcher(const webshell::AppHandle& app, const std::filesystem::path& folder,
                           workspace::ConnectorState& state) {
    // The previous watcher stops first, also when the new one then fails: the page reads each
    // event's path as one in the folder now set, where the old folder's changes would name
    // other files.
    {
        auto field = state.watcher.lock();
        field->reset();  // under the lock, poisoned or not
    }
    auto context =
        std::make_shared<const WatchContext>(WatchContext{webshell::clone_app_handle(app), folder});
    std::unique_ptr<fs::FolderWatcher> watcher =
        VORN_TRY(fs::create_folder_watcher([context](const Result<fs::ChangeEvent>& result) {
            forward_folder_event(*context, result);
        }));
    VORN_TRY(watcher->watch_recursively(folder));

    auto field = state.watcher.lock();
    if (field.poisoned()) {
        field.unlock();
        return fail(std::string(workspace::WATCHER_UNAVAILABLE_TEXT));  // drops the new watcher
    }
    *field = std::move(watcher);
    return {};
}

}  // namespace vorn::workspace
