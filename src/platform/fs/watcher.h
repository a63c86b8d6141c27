#pragma once
// A recursive folder watcher; it watches while it is held and stops when it is dropped.

namespace vorn::fs {

class FolderWatcher {
  public:
    virtual ~FolderWatcher() = default;
};

}  // namespace vorn::fs
