#pragma once
// The resolver of paths beneath a folder's handle, for the Linux backends of files.h and walk.h.

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <string_view>

#include "platform/fs/unique_fd.h"

namespace vorn::fs::detail {

// Like openat(dirfd, relative, flags, mode), but `relative` is resolved beneath `dirfd`: an
// absolute path or a ".." is refused with EXDEV, a symbolic link anywhere on the way (the last
// component included, also with O_PATH) with ELOOP. An empty `relative` opens `dirfd` itself.
// O_CLOEXEC is always added. On failure the descriptor is empty and errno says why.
UniqueFd open_beneath(int dirfd, std::string_view relative, int flags, mode_t mode = 0);

// Opens the absolute `path` with no symbolic link followed in any of its components.
UniqueFd open_without_links(std::string_view path, int flags);

// Opens a folder through `open` (which is given the flags): for reading, or, where the folder may
// not be listed (EACCES), with O_PATH, which still serves making, renaming and removing names in
// it. `listable` says which. On failure the descriptor is empty and errno says why.
template <class Open>
UniqueFd open_folder_handle(Open open, bool& listable) {
    listable = true;
    if (UniqueFd fd = open(O_RDONLY | O_DIRECTORY)) {
        return fd;
    }
    if (errno != EACCES) {
        return UniqueFd();
    }
    listable = false;
    return open(O_PATH | O_DIRECTORY);
}

}  // namespace vorn::fs::detail
