/*
 * Implements OpenFile and Folder for Linux on top of descriptors. Every relative path is opened
 * through open_beneath from the folder's own handle, and Folder::open goes through
 * open_without_links, so no symbolic link is ever followed. Folder handles come from
 * open_folder_handle, which also reports whether the folder could be opened for listing; that flag
 * later decides whether sync() and replace_file flush the folder. The writing methods create or
 * fill the file, flush it, and then flush the folder's entries, in that order.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

FileStatus detail::file_status_of(const struct stat& info) {
    FileStatus status;
    if (S_ISREG(info.st_mode)) {
        status.kind = FileStatus::Kind::RegularFile;
    } else if (S_ISDIR(info.st_mode)) {
        status.kind = FileStatus::Kind::Directory;
    } else if (S_ISLNK(info.st_mode)) {
        status.kind = FileStatus::Kind::Symlink;
    }
    // A negative st_size is reported as 0, so size never wraps around to a huge value.
    status.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    status.modified = FileTime{.seconds = info.st_mtim.tv_sec,
                               .nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
    // Only the rwx bits are kept. copy_into_new_file therefore never copies set-id or sticky bits
    // onto a new file.
    status.permissions = info.st_mode & 0777;
    status.device = info.st_dev;
    status.inode = info.st_ino;
    return status;
}

namespace {

Result<FileStatus> fd_status(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail(system::last_os_error_text());
    }
    return detail::file_status_of(info);
}

// Copies the first `length` bytes of `from` (fewer when it ends before) to `to`, reading at
// offsets, so that the source's own position does not matter.
Result<void> copy_content(int from, int to, std::uint64_t length) {
    constexpr std::uint64_t CHUNK = 64 * 1024 * 1024;
    std::uint64_t copied = 0;
    while (copied < length) {
        // Passing an explicit offset, rebuilt from `copied` each round, leaves the source
        // descriptor's own position untouched.
        auto offset = static_cast<loff_t>(copied);
        const ssize_t n =
            ::copy_file_range(from, &offset, to, nullptr, std::min(length - copied, CHUNK), 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        // The source ended before `length`, so the copy is shorter and still succeeds.
        if (n == 0) {
            return {};
        }
        if (errno == EINTR) {
            continue;
        }
        // These errors mean the kernel cannot copy between these two descriptors, for example
        // across file systems; any other error fails the copy.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
            errno != EPERM) {
            return fail(system::last_os_error_text());
        }
        break;  // the kernel cannot copy between these two: the rest goes through a buffer
    }
    constexpr std::uint64_t BUFFER = 1024 * 1024;
    // The buffer is sized to what remains, capped at 1 MiB. With 300 bytes left it holds 300
    // bytes; when nothing remains its size is 0 and the loop below is skipped.
    std::vector<std::uint8_t> buffer(std::min(length - copied, BUFFER));
    while (copied < length) {
        const std::size_t want = std::min<std::uint64_t>(length - copied, buffer.size());
        // Reading from `copied` continues exactly where the kernel copy stopped.
        const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(copied));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(system::last_os_error_text());
        }
        if (n == 0) {
            return {};
        }
        VORN_TRY(write_all(to, std::span(buffer).first(static_cast<std::size_t>(n))));
        copied += static_cast<std::uint64_t>(n);
    }
    return {};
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

template <class Open>
Result<Folder> Folder::open_with(Open open) {
    bool listable = true;
    UniqueFd fd = detail::open_folder_handle(open, listable);
    if (!fd) {
        return fail(system::last_os_error_text());
    }
    return Folder(std::move(fd), listable);
}

Result<Folder> Folder::open(const std::filesystem::path& path) {
    return open_with([&](int flags) { return detail::open_without_links(path.native(), flags); });
}

Result<Folder> Folder::folder(const std::filesystem::path& relative) const {
    return open_with(
        [&](int flags) { return detail::open_beneath(m_fd.get(), relative.native(), flags); });
}

Result<OpenFile> Folder::open_for_reading(const std::filesystem::path& relative) const {
    // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer.
    UniqueFd fd = detail::open_beneath(m_fd.get(), relative.native(), O_RDONLY | O_NONBLOCK);
    if (!fd) {
        return fail(system::last_os_error_text());
    }
    return OpenFile(std::move(fd));
}

Result<FileStatus> Folder::status(const std::filesystem::path& relative) const {
    // O_PATH needs no read permission and does not open the item's content, so fstat reports the
    // item itself.
    const UniqueFd fd = detail::open_beneath(m_fd.get(), relative.native(), O_PATH);
    if (!fd) {
        return fail(system::last_os_error_text());
    }
    return fd_status(fd.get());
}

Result<Folder> Folder::make_folder(std::string_view name) const {
    const std::string plain = VORN_TRY(plain_name(name));
    bool created = true;
    // The mode 0777 is reduced by the process umask.
    if (::mkdirat(m_fd.get(), plain.c_str(), 0777) != 0) {
        if (errno != EEXIST) {
            return fail(system::last_os_error_text());
        }
        created = false;
    }
    bool listable = true;
    UniqueFd fd = detail::open_folder_handle(
        [&](int flags) { return detail::open_beneath(m_fd.get(), plain, flags); }, listable);
    if (!fd) {
        // A file of that name: the name is taken, as mkdir said.
        return fail(system::os_error_text(!created && errno == ENOTDIR ? EEXIST : errno));
    }
    if (created) {
        // Only a newly created folder makes this folder's entries change, so only then is a flush
        // needed.
        VORN_TRY(sync());
    }
    return Folder(std::move(fd), listable);
}

Result<std::string> Folder::copy_into_new_file(const OpenFile& source, std::uint64_t length,
                                               std::span<const std::string> names) const {
    const FileStatus status = VORN_TRY(source.status());
    UniqueFd to;
    std::size_t taken = 0;
    for (; taken < names.size(); ++taken) {
        const std::string plain = VORN_TRY(plain_name(names[taken]));
        // The file is created as 0600 and fchmod sets the source's bits afterwards, because
        // fchmod, unlike the creation mode, is not reduced by the umask.
        to = create_new_file(m_fd.get(), plain, 0600);
        if (to) {
            break;
        }
        if (errno != EEXIST) {
            return fail(system::last_os_error_text());
        }
    }
    if (!to) {
        // This is reached when `names` is empty or every name was taken.
        return fail(system::os_error_text(EEXIST));
    }
    if (::fchmod(to.get(), status.permissions) != 0) {
        return fail(system::last_os_error_text());
    }
    // The content is flushed and the file closed before the folder's entry is flushed, so a
    // durable name never points at data that was not yet written.
    VORN_TRY(copy_content(source.m_fd.get(), to.get(), length));
    VORN_TRY(flush_to_storage(to.get()));
    VORN_TRY(close_written(std::move(to)));
    VORN_TRY(sync());
    return names[taken];
}

Result<void> Folder::replace_file(std::string_view name, std::span<const std::uint8_t> data,
                                  unsigned permissions, std::string_view temporary) const {
    // An unlistable folder cannot be flushed, so the flush is required only when the handle was
    // opened for listing.
    return replace_durably(m_fd.get(), name, data,
                           ReplaceOptions{.temporary = std::string(temporary),
                                          .unique_temporary = false,
                                          .keep_failed_temporary = true,
                                          .permissions = permissions & 0777,
                                          .folder_flush_required = m_listable});
}

Result<void> Folder::sync() const {
    if (!m_listable) {
        return {};
    }
    return flush_to_storage(m_fd.get());
}

}  // namespace vorn::fs
