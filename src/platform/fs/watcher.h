#pragma once
// A recursive folder watcher; it watches while it is held and stops when it is dropped.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/result.h"

namespace vorn::fs {

// What happened to the paths of one change. A name moved in from outside the watched tree is a
// creation, one moved out of it a removal; a move inside the tree is its two halves.
enum class ChangeKind {
    Create,
    Remove,
    Modify,  // content, size, attributes, times or permissions
    RenameFrom,
    RenameTo,
};

struct ChangeEvent {
    ChangeKind kind = ChangeKind::Modify;
    std::vector<std::filesystem::path> paths;  // each the watched folder joined with a name in it
};

// Gets each change, or an error of the watcher (a lost part of the system's queue, a folder that
// could not be watched), one at a time, in order, on the watcher's own thread.
using WatchCallback = std::function<void(const Result<ChangeEvent>& result)>;

class FolderWatcher {
  public:
    // Asks the watcher's threads to stop and returns at once; no delivery starts afterwards
    // (one already under way ends normally). Safe inside the watcher's own callback.
    virtual ~FolderWatcher() = default;

    // Watches `folder` and every folder below it at any depth, including folders that appear
    // later: each is watched as it appears and then read, and what it already holds is reported
    // as created. Links are not followed. Paths longer than the system takes in one call
    // (PATH_MAX) are watched too. A folder below that cannot be watched for a reason of its own
    // (it cannot be read, or it is gone or replaced meanwhile) is left out, and the rest is
    // watched. Errors are `folder` itself failing and the system's limits (the watch limit,
    // descriptors, memory): the system's text, returned here or, for a folder that appears
    // later, delivered to the callback; the watches made before one stay until the watcher is
    // dropped.
    virtual Result<void> watch_recursively(const std::filesystem::path& folder) = 0;
};

// A watcher with its own threads, delivering to `callback`; it watches nothing yet.
Result<std::unique_ptr<FolderWatcher>> create_folder_watcher(WatchCallback callback);

}  // namespace vorn::fs
