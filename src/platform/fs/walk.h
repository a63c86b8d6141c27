#pragma once
// A depth-first walk of a folder tree that never follows a symbolic link.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>

#include "base/result.h"
#include "platform/fs/files.h"

namespace vorn::fs {

// What the folders of a walk hold.
struct WalkTotals {
    std::size_t items = 0;                // below the root
    std::size_t relative_path_bytes = 0;  // their relative paths' lengths, added up
};

struct WalkSettings {
    // The root is depth 0, the entries directly in it depth 1. Items outside
    // min_depth..max_depth are not given; folders at max_depth are not opened.
    std::size_t min_depth = 0;
    std::size_t max_depth = std::numeric_limits<std::size_t>::max();
    // Directory handles open at once, in all walkers together (3 at the least).
    std::size_t max_open = 10;
    // How many walkers list folders at once; each holds at most two handles (the walk's own
    // handle of the root is the one more), so the handle limit may allow fewer.
    std::size_t walkers = 1;
    // Whether the walker that lists an item's folder also takes its status, while it holds the
    // folder open: status() then costs nothing. Called on the walkers' threads. Unset: none is.
    std::function<bool(std::string_view name, FileStatus::Kind kind)> takes_status;
    // Called once every folder is listed, before the items below the root are visited, with
    // what they hold: a visitor that keeps what it is given can make room for it at once.
    std::function<void(const WalkTotals& totals)> on_listed;
};

// One item of a walk; valid only while it is being visited.
class WalkEntry {
  public:
    std::size_t depth() const { return m_depth; }
    // The root as given, then the item's components, each after a '/'.
    std::string_view path() const { return m_path; }
    // The components below the root joined by '/'; empty for the root.
    std::string_view relative_path() const { return m_path.substr(m_relative_offset); }
    // The last component of path().
    std::string_view name() const { return m_path.substr(m_name_offset); }
    // As the folder listing gives it: a link is a Symlink whatever it points to.
    FileStatus::Kind kind() const { return m_kind; }
    // Size, time and kind of the item itself, from its folder (the item is not opened and a
    // link is not followed): as the walk took it (WalkSettings::takes_status), else now.
    Result<FileStatus> status() const;

  private:
    friend class Walker;
    std::string_view m_path;
    std::size_t m_relative_offset = 0;
    std::size_t m_name_offset = 0;
    std::size_t m_depth = 0;
    FileStatus::Kind m_kind = FileStatus::Kind::Other;
    int m_root_fd = -1;                           // the walk's handle of the root
    const Result<FileStatus>* m_taken = nullptr;  // the status the walk took, if it did
    bool m_is_root = false;
};

// Walks `root`: each folder is given before its contents, the entries of a folder in the
// order in which the file system lists them. A problem at one point (a folder that cannot be
// opened or read, the root missing) is given to `visit` as its error text, and the walk goes on
// with the next item. The walkers list folders at once, but `visit` runs on the calling thread,
// in that order, once they are done.
void walk_folder(const std::filesystem::path& root, const WalkSettings& settings,
                 const std::function<void(const Result<WalkEntry>&)>& visit);

}  // namespace vorn::fs
