#pragma once
// Files inside one folder, reached through the folder's own handle.
//
// Every path given to a Folder is relative to it and is resolved beneath it: a ".." that would
// leave it, an absolute path, or a symbolic link anywhere on the way (the last component
// included) is refused with the system's error, "Too many levels of symbolic links (os error
// 40)" for a link. A link swapped in after a caller's own checks therefore cannot lead
// elsewhere. Errors are the system's texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/fs/paths.h"
#include "platform/fs/unique_fd.h"

namespace vorn::fs {

struct FileStatus {
    enum class Kind { RegularFile, Directory, Symlink, Other };
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
    // The last-write time; nothing when the system gives none.
    std::optional<FileTime> modified;
    // The permission bits (rwx for owner, group and others).
    unsigned permissions = 0;
    // Which file this is: the same pair names the same file, whatever name it is reached by.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// An open file; closed when dropped.
class OpenFile {
  public:
    Result<FileStatus> status() const;
    // The content from the current position to the end, but never more than `limit` bytes:
    // a caller that asks for one byte more than it accepts learns that the file is too large
    // without reading all of it.
    Result<std::vector<std::uint8_t>> read_up_to(std::size_t limit);

  private:
    friend class Folder;
    explicit OpenFile(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// A folder's handle. A folder that may be entered but not listed is still opened, for the names
// in it; flushing its entries to stable storage is then left to the system (sync() below).
class Folder {
  public:
    // Opens the folder at `path`, an absolute path in which no component is a symbolic link (a
    // canonical path); a link anywhere in it is refused.
    static Result<Folder> open(const std::filesystem::path& path);

    // The sub-folder at `relative` (empty or "." for this folder itself).
    Result<Folder> folder(const std::filesystem::path& relative) const;
    // Opens the file at `relative` for reading. A FIFO or device does not block the open.
    Result<OpenFile> open_for_reading(const std::filesystem::path& relative) const;
    // Size, time and kind of the item at `relative`, without opening it for reading.
    Result<FileStatus> status(const std::filesystem::path& relative) const;

    // The sub-folder `name`, created when missing (an existing folder is no error; an existing
    // link or file of that name is). When it was created, its creation is made durable too.
    Result<Folder> make_folder(std::string_view name) const;

    // Copies the first `length` bytes of `source` (fewer when it ends before) into a new file in
    // this folder, under the first of `names` that is free: a name that anything stands at (a
    // file, a hard link, a link) is passed over and never opened; none free fails with "File
    // exists". The copy takes the source's permissions and is flushed to stable storage before
    // this returns, with its folder entry. Gives the name it took.
    Result<std::string> copy_into_new_file(const OpenFile& source, std::uint64_t length,
                                           std::span<const std::string> names) const;

    // Replaces the file `name` with `data` so that a crash leaves the old file or the new one,
    // each whole (durable.h): the data is written to a new file `temporary` beside it (a file or
    // link standing at that name is unlinked first, never written through; a folder there is an
    // error), which is renamed over `name`, and this folder's entries are flushed after it. The new
    // file gets `permissions`. A failure leaves `name` as it was and the temporary as far as it
    // was written; the next replacement through the same temporary name takes it over.
    Result<void> replace_file(std::string_view name, std::span<const std::uint8_t> data,
                              unsigned permissions, std::string_view temporary) const;

    // Flushes this folder's entries (a rename or a new name in it) to stable storage. A folder
    // that cannot be listed cannot be flushed by a program: its entries reach storage when the
    // system writes them, and this does nothing.
    Result<void> sync() const;

  private:
    Folder(UniqueFd fd, bool listable) : m_fd(std::move(fd)), m_listable(listable) {}
    // The folder that `open` opens (detail::open_folder_handle), or the system's error.
    template <class Open>
    static Result<Folder> open_with(Open open);
    UniqueFd m_fd;
    bool m_listable = true;  // opened for reading; otherwise only for the names in it
};

namespace detail {
// Makes the opens beneath a folder take the portable road (one component at a time, each
// refused when it is a link) instead of the kernel's resolver, as on systems without it.
// Both give the same results; tests run both.
void use_portable_beneath_opens(bool portable);
}  // namespace detail

}  // namespace vorn::fs
