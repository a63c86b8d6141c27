// Opens beneath a folder's handle: the kernel's resolver (openat2) where there is one, otherwise
// one component at a time. Both roads give the same results.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/beneath_linux.h"
#include "platform/fs/files.h"

namespace vorn::fs::detail {
namespace {

std::atomic<bool> g_portable{false};
// Set once the kernel has said that it has no openat2.
std::atomic<bool> g_no_openat2{false};

UniqueFd fail_with(int error) {
    errno = error;
    return UniqueFd();
}

// Gives each '/'-separated component of `relative` (empty ones too) to `each` in turn, until
// `each` answers false; false when it did.
template <class Each>
bool each_component(std::string_view relative, Each each) {
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        if (!each(relative.substr(pos, end - pos))) {
            return false;
        }
        pos = end + 1;
    }
    return true;
}

// Whether `relative` has a ".." component: refused on both roads alike, though the kernel's
// would let one through that stays inside.
bool has_parent_component(std::string_view relative) {
    return !each_component(relative, [](std::string_view part) { return part != ".."; });
}

// The kernel's resolver: nothing leaves `dirfd` (when `beneath`), no link is followed.
// Nothing when the kernel has no openat2, or refuses it as a call (a filter that answers
// EPERM): the portable road then answers this open, which gives EPERM itself where the open
// is refused for its own sake.
std::optional<UniqueFd> open_by_kernel(int dirfd, const std::string& path, int flags, mode_t mode,
                                       bool beneath) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            return UniqueFd(static_cast<int>(fd));
        }
        if (errno == EINTR || errno == EAGAIN) {
            continue;
        }
        if (errno == ENOSYS) {
            g_no_openat2 = true;
            return std::nullopt;
        }
        if (errno == EPERM) {
            return std::nullopt;
        }
        return UniqueFd();
    }
}

// One component at a time, each opened without following a link; a link is refused with ELOOP.
UniqueFd open_portably(int dirfd, std::string_view relative, int flags, mode_t mode) {
    std::vector<std::string> components;
    const bool inside = each_component(relative, [&](std::string_view part) {
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        return true;
    });
    if (!inside) {
        return fail_with(EXDEV);
    }
    if (components.empty()) {
        components.emplace_back(".");
    }
    UniqueFd reached;  // the folder reached so far, once it is not `dirfd`
    const auto current = [&] { return reached ? reached.get() : dirfd; };
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        UniqueFd next(::openat(current(), components[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return UniqueFd();
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) {
            return UniqueFd();
        }
        if (S_ISLNK(info.st_mode)) {
            return fail_with(ELOOP);
        }
        if (!S_ISDIR(info.st_mode)) {
            return fail_with(ENOTDIR);
        }
        reached = std::move(next);
    }
    const char* last = components.back().c_str();
    UniqueFd fd(::openat(current(), last, flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd && errno == ENOTDIR) {
        // O_DIRECTORY tells a link as "not a directory"; the kernel's road says ELOOP.
        struct stat info {};
        const bool link =
            ::fstatat(current(), last, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
        return fail_with(link ? ELOOP : ENOTDIR);
    }
    if (fd && (flags & O_PATH) != 0) {
        struct stat info {};
        if (::fstat(fd.get(), &info) == 0 && S_ISLNK(info.st_mode)) {
            return fail_with(ELOOP);
        }
    }
    return fd;
}

}  // namespace

void use_portable_beneath_opens(bool portable) {
    g_portable = portable;
}

UniqueFd open_beneath(int dirfd, std::string_view relative, int flags, mode_t mode) {
    if ((!relative.empty() && relative.front() == '/') || has_parent_component(relative)) {
        return fail_with(EXDEV);
    }
    if (!g_portable && !g_no_openat2) {
        if (auto fd =
                open_by_kernel(dirfd, relative.empty() ? std::string(".") : std::string(relative),
                               flags, mode, true)) {
            return std::move(*fd);
        }
    }
    return open_portably(dirfd, relative, flags, mode);
}

UniqueFd open_without_links(std::string_view path, int flags) {
    if (path.empty() || path.front() != '/') {
        return fail_with(EINVAL);
    }
    if (!g_portable && !g_no_openat2) {
        if (auto fd = open_by_kernel(AT_FDCWD, std::string(path), flags, 0, false)) {
            return std::move(*fd);
        }
    }
    const UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        return UniqueFd();
    }
    return open_portably(root.get(), path.substr(1), flags, 0);
}

}  // namespace vorn::fs::detail
