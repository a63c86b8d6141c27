#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/files.h"
#include "platform/fs/files_linux.h"
#include "platform/system/os_error.h"

namespace vorn::fs {
namespace detail {
namespace {

std::atomic<bool> g_portable{false};
// Set once the kernel has said that it has no openat2.
std::atomic<bool> g_no_openat2{false};

// One errno-preserving close.
void close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

int fail_with(int error) {
    errno = error;
    return -1;
}

// The kernel's resolver: nothing leaves `dirfd` (when `beneath`), no link is followed.
// Gives -2 when the kernel has no openat2, or refuses it as a call (a filter that answers
// EPERM): the portable road then answers this open, which gives EPERM itself where the open
// is refused for its own sake.
int open_by_kernel(int dirfd, const std::string& path, int flags, mode_t mode, bool beneath) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            return static_cast<int>(fd);
        }
        if (errno == EINTR || errno == EAGAIN) {
            continue;
        }
        if (errno == ENOSYS) {
            g_no_openat2 = true;
            return -2;
        }
        return errno == EPERM ? -2 : -1;
    }
}

// One component at a time, each opened without following a link; a link is refused with ELOOP.
int open_portably(int dirfd, std::string_view relative, int flags, mode_t mode) {
    std::vector<std::string> components;
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        const std::string_view part = relative.substr(pos, end - pos);
        if (part == "..") {
            return fail_with(EXDEV);
        }
        if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        pos = end + 1;
    }
    if (components.empty()) {
        components.emplace_back(".");
    }
    int current = dirfd;
    const auto release = [&] {
        if (current != dirfd) {
            close_keeping_errno(current);
        }
    };
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const int next = ::openat(current, components[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            release();
            return -1;
        }
        struct stat info {};
        int error = 0;
        if (::fstat(next, &info) != 0) {
            error = errno;
        } else if (S_ISLNK(info.st_mode)) {
            error = ELOOP;
        } else if (!S_ISDIR(info.st_mode)) {
            error = ENOTDIR;
        }
        if (error != 0) {
            close_keeping_errno(next);
            release();
            return fail_with(error);
        }
        release();
        current = next;
    }
    const int fd =
        ::openat(current, components.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == ENOTDIR) {
        // O_DIRECTORY tells a link as "not a directory"; the kernel's road says ELOOP.
        struct stat info {};
        if (::fstatat(current, components.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            errno = ELOOP;
        } else {
            errno = ENOTDIR;
        }
    }
    if (fd >= 0 && (flags & O_PATH) != 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
            close_keeping_errno(fd);
            release();
            return fail_with(ELOOP);
        }
    }
    release();
    return fd;
}

// Whether `relative` has a ".." component: refused on both roads alike, though the kernel's
// would let one through that stays inside.
bool has_parent_component(std::string_view relative) {
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        if (relative.substr(pos, end - pos) == "..") {
            return true;
        }
        pos = end + 1;
    }
    return false;
}

}  // namespace

void use_portable_beneath_opens(bool portable) {
    g_portable = portable;
}

int open_beneath(int dirfd, std::string_view relative, int flags, mode_t mode) {
    if ((!relative.empty() && relative.front() == '/') || has_parent_component(relative)) {
        return fail_with(EXDEV);
    }
    if (!g_portable && !g_no_openat2) {
        const int fd = open_by_kernel(
            dirfd, relative.empty() ? std::string(".") : std::string(relative), flags, mode, true);
        if (fd != -2) {
            return fd;
        }
    }
    return open_portably(dirfd, relative, flags, mode);
}

int open_without_links(std::string_view path, int flags) {
    if (path.empty() || path.front() != '/') {
        return fail_with(EINVAL);
    }
    if (!g_portable && !g_no_openat2) {
        const int fd = open_by_kernel(AT_FDCWD, std::string(path), flags, 0, false);
        if (fd != -2) {
            return fd;
        }
    }
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        return -1;
    }
    const int fd = open_portably(root, path.substr(1), flags, 0);
    close_keeping_errno(root);
    return fd;
}

}  // namespace detail

namespace {

Failure os_failure(int error) {
    return fail(system::os_error_text(error));
}

Failure last_failure() {
    return os_failure(errno);
}

// A single name inside a folder: no separator, not "." or "..".
Result<std::string> plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return os_failure(EINVAL);
    }
    return std::string(name);
}

}  // namespace

FileStatus detail::file_status_of(const struct stat& info) {
    FileStatus status;
    if (S_ISREG(info.st_mode)) {
        status.kind = FileStatus::Kind::RegularFile;
    } else if (S_ISDIR(info.st_mode)) {
        status.kind = FileStatus::Kind::Directory;
    } else if (S_ISLNK(info.st_mode)) {
        status.kind = FileStatus::Kind::Symlink;
    }
    status.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    status.modified = FileTime(std::chrono::seconds(info.st_mtim.tv_sec) +
                               std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    status.permissions = info.st_mode & 0777;
    return status;
}

namespace {

Result<FileStatus> fd_status(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return last_failure();
    }
    return detail::file_status_of(info);
}

Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, 1 << 30));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_failure();
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return last_failure();
        }
    }
    return {};
}

// Closes a descriptor that was written: a failed close can be a failed write.
Result<void> close_written(int fd) {
    if (::close(fd) != 0 && errno != EINTR) {
        return last_failure();
    }
    return {};
}

Result<void> copy_content(int from, int to) {
    constexpr std::size_t CHUNK = 64 * 1024 * 1024;
    bool kernel_copy = true;
    for (;;) {
        if (kernel_copy) {
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, CHUNK, 0);
            if (n > 0) {
                continue;
            }
            if (n == 0) {
                return {};
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
                errno != EPERM) {
                return last_failure();
            }
            kernel_copy = false;  // both offsets stay where the kernel left them
        }
        static constexpr std::size_t BUFFER = 1024 * 1024;
        std::vector<std::uint8_t> buffer(BUFFER);
        for (;;) {
            const ssize_t n = ::read(from, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return last_failure();
            }
            if (n == 0) {
                return {};
            }
            VORN_TRY(write_all(to, buffer.data(), static_cast<std::size_t>(n)));
        }
    }
}

// Creates the file `name` in `folder_fd` for writing, private until its permissions are set.
// Nothing that stands at the name is ever opened: a file, a hard link, a link or a FIFO there
// makes the creation fail with EEXIST. Gives -1 with errno set on failure.
int create_exclusively(int folder_fd, const std::string& name) {
    return ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
}

}  // namespace

// ----- OpenFile

OpenFile::OpenFile(OpenFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Result<FileStatus> OpenFile::status() const {
    return fd_status(m_fd);
}

Result<std::vector<std::uint8_t>> OpenFile::read_up_to(std::size_t limit) {
    std::size_t expected = 0;
    if (const auto status = fd_status(m_fd); status && status->size < limit) {
        expected = static_cast<std::size_t>(status->size);
    }
    // One byte past the expected size, so that the end is seen without growing.
    std::vector<std::uint8_t> out(std::min(limit, expected + 1));
    std::size_t filled = 0;
    for (;;) {
        if (filled == out.size()) {
            if (out.size() >= limit) {
                break;
            }
            out.resize(std::min(limit, std::max<std::size_t>(out.size() * 2, 64 * 1024)));
        }
        const ssize_t n = ::read(m_fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_failure();
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return out;
}

// ----- Folder

Result<Folder> Folder::open(const std::filesystem::path& path) {
    const int fd = detail::open_without_links(path.native(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return last_failure();
    }
    return Folder(fd);
}

Folder::Folder(Folder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Folder::~Folder() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Result<Folder> Folder::folder(const std::filesystem::path& relative) const {
    const int fd = detail::open_beneath(m_fd, relative.native(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return last_failure();
    }
    return Folder(fd);
}

Result<OpenFile> Folder::open_for_reading(const std::filesystem::path& relative) const {
    const int fd = detail::open_beneath(m_fd, relative.native(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return last_failure();
    }
    return OpenFile(fd);
}

Result<FileStatus> Folder::status(const std::filesystem::path& relative) const {
    const int fd = detail::open_beneath(m_fd, relative.native(), O_PATH);
    if (fd < 0) {
        return last_failure();
    }
    auto status = fd_status(fd);
    ::close(fd);
    return status;
}

Result<Folder> Folder::make_folder(std::string_view name) const {
    const std::string plain = VORN_TRY(plain_name(name));
    bool created = true;
    if (::mkdirat(m_fd, plain.c_str(), 0777) != 0) {
        if (errno != EEXIST) {
            return last_failure();
        }
        created = false;
    }
    const int fd = detail::open_beneath(m_fd, plain, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        // A file of that name: the name is taken, as mkdir said.
        return os_failure(!created && errno == ENOTDIR ? EEXIST : errno);
    }
    Folder made(fd);
    if (created) {
        VORN_TRY(sync());
    }
    return made;
}

Result<std::string> Folder::copy_to_new_file(const std::filesystem::path& from,
                                             const Folder& destination,
                                             std::span<const std::string> names) const {
    OpenFile source = VORN_TRY(open_for_reading(from));
    const FileStatus status = VORN_TRY(source.status());
    int to = -1;
    std::size_t taken = 0;
    for (; taken < names.size(); ++taken) {
        const std::string plain = VORN_TRY(plain_name(names[taken]));
        to = create_exclusively(destination.m_fd, plain);
        if (to >= 0) {
            break;
        }
        if (errno != EEXIST) {
            return last_failure();
        }
    }
    if (to < 0) {
        return os_failure(EEXIST);
    }
    auto copied = [&]() -> Result<void> {
        if (::fchmod(to, status.permissions) != 0) {
            return last_failure();
        }
        VORN_TRY(copy_content(source.m_fd, to));
        return sync_fd(to);
    }();
    if (!copied) {
        ::close(to);
        return fail(std::move(copied).error());
    }
    VORN_TRY(close_written(to));
    VORN_TRY(destination.sync());
    return names[taken];
}

Result<void> Folder::write_file(std::string_view name, std::span<const std::uint8_t> data,
                                unsigned permissions) const {
    const std::string plain = VORN_TRY(plain_name(name));
    // Only the name goes: a hard link or a link standing there is never written through.
    if (::unlinkat(m_fd, plain.c_str(), 0) != 0 && errno != ENOENT) {
        return last_failure();  // a folder of that name stays, as "Is a directory"
    }
    const int fd = create_exclusively(m_fd, plain);
    if (fd < 0) {
        return last_failure();
    }
    auto written = [&]() -> Result<void> {
        if (::fchmod(fd, permissions & 0777) != 0) {
            return last_failure();
        }
        VORN_TRY(write_all(fd, data.data(), data.size()));
        return sync_fd(fd);
    }();
    if (!written) {
        ::close(fd);
        return written;
    }
    return close_written(fd);
}

Result<void> Folder::rename_replace(std::string_view from, std::string_view to) const {
    const std::string source = VORN_TRY(plain_name(from));
    const std::string target = VORN_TRY(plain_name(to));
    if (::renameat(m_fd, source.c_str(), m_fd, target.c_str()) != 0) {
        return last_failure();
    }
    return {};
}

Result<void> Folder::sync() const {
    return sync_fd(m_fd);
}

}  // namespace vorn::fs
