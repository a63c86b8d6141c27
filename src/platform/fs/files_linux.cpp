#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/beneath_linux.h"
#include "platform/fs/durable.h"
#include "platform/fs/fd_io.h"
#include "platform/fs/files.h"
#include "platform/fs/files_linux.h"
#include "platform/system/os_error.h"

namespace vorn::fs {
namespace {

Failure os_failure(int error) {
    return fail(system::os_error_text(error));
}

Failure last_failure() {
    return os_failure(errno);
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
    status.modified = FileTime{.seconds = info.st_mtim.tv_sec,
                               .nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
    status.permissions = info.st_mode & 0777;
    status.device = info.st_dev;
    status.inode = info.st_ino;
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

Result<void> copy_content(int from, int to) {
    constexpr std::size_t CHUNK = 64 * 1024 * 1024;
    for (;;) {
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
        break;  // both offsets stay where the kernel left them
    }
    static constexpr std::size_t BUFFER = 1024 * 1024;
    std::vector<std::uint8_t> buffer(BUFFER);
    for (;;) {
        const std::size_t n = VORN_TRY(read_fully(from, buffer));
        VORN_TRY(write_all(to, std::span(buffer).first(n)));
        if (n < buffer.size()) {
            return {};
        }
    }
}

}  // namespace

// ----- OpenFile

Result<FileStatus> OpenFile::status() const {
    return fd_status(m_fd.get());
}

Result<std::vector<std::uint8_t>> OpenFile::read_up_to(std::size_t limit) {
    return read_all(m_fd.get(), limit);
}

// ----- Folder

Result<Folder> Folder::open(const std::filesystem::path& path) {
    UniqueFd fd = detail::open_without_links(path.native(), O_RDONLY | O_DIRECTORY);
    if (!fd) {
        return last_failure();
    }
    return Folder(std::move(fd));
}

Result<Folder> Folder::folder(const std::filesystem::path& relative) const {
    UniqueFd fd = detail::open_beneath(m_fd.get(), relative.native(), O_RDONLY | O_DIRECTORY);
    if (!fd) {
        return last_failure();
    }
    return Folder(std::move(fd));
}

Result<OpenFile> Folder::open_for_reading(const std::filesystem::path& relative) const {
    UniqueFd fd = detail::open_beneath(m_fd.get(), relative.native(), O_RDONLY | O_NONBLOCK);
    if (!fd) {
        return last_failure();
    }
    return OpenFile(std::move(fd));
}

Result<FileStatus> Folder::status(const std::filesystem::path& relative) const {
    const UniqueFd fd = detail::open_beneath(m_fd.get(), relative.native(), O_PATH);
    if (!fd) {
        return last_failure();
    }
    return fd_status(fd.get());
}

Result<Folder> Folder::make_folder(std::string_view name) const {
    const std::string plain = VORN_TRY(plain_name(name));
    bool created = true;
    if (::mkdirat(m_fd.get(), plain.c_str(), 0777) != 0) {
        if (errno != EEXIST) {
            return last_failure();
        }
        created = false;
    }
    UniqueFd fd = detail::open_beneath(m_fd.get(), plain, O_RDONLY | O_DIRECTORY);
    if (!fd) {
        // A file of that name: the name is taken, as mkdir said.
        return os_failure(!created && errno == ENOTDIR ? EEXIST : errno);
    }
    Folder made(std::move(fd));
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
    UniqueFd to;
    std::size_t taken = 0;
    for (; taken < names.size(); ++taken) {
        const std::string plain = VORN_TRY(plain_name(names[taken]));
        to = create_new_file(destination.m_fd.get(), plain, 0600);
        if (to) {
            break;
        }
        if (errno != EEXIST) {
            return last_failure();
        }
    }
    if (!to) {
        return os_failure(EEXIST);
    }
    if (::fchmod(to.get(), status.permissions) != 0) {
        return last_failure();
    }
    VORN_TRY(copy_content(source.m_fd.get(), to.get()));
    VORN_TRY(flush_to_storage(to.get()));
    VORN_TRY(close_written(std::move(to)));
    VORN_TRY(destination.sync());
    return names[taken];
}

Result<void> Folder::replace_file(std::string_view name, std::span<const std::uint8_t> data,
                                  unsigned permissions, std::string_view temporary) const {
    return replace_durably(m_fd.get(), name, data,
                           ReplaceOptions{.temporary = std::string(temporary),
                                          .unique_temporary = false,
                                          .keep_failed_temporary = true,
                                          .permissions = permissions & 0777});
}

Result<void> Folder::sync() const {
    return flush_to_storage(m_fd.get());
}

}  // namespace vorn::fs
