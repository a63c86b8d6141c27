/*
 * Path-based file operations for POSIX systems. Each function first refuses a path that holds a
 * NUL byte, then calls the system directly or through the shared helpers: read_all for reading and
 * replace_durably for writing. Every failure comes back as the system's error text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/durable.h"
#include "platform/fs/fd_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/unique_fd.h"
#include "platform/system/os_error.h"

namespace vorn::fs {
namespace {

// The system calls take C strings: a path holding a NUL byte would name a shorter path.
Result<void> check_no_nul(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        return fail(system::os_error_text(EINVAL));
    }
    return {};
}

}  // namespace

Result<FileKind> file_kind(const std::filesystem::path& path) {
    VORN_TRY(check_no_nul(path));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail(system::last_os_error_text());
    }
    if (S_ISDIR(info.st_mode)) {
        return FileKind::Folder;
    }
    // stat follows symbolic links, so a link to a regular file reports File and a dangling link
    // fails.
    return S_ISREG(info.st_mode) ? FileKind::File : FileKind::Other;
}

Result<void> create_folders(const std::filesystem::path& folder) {
    VORN_TRY(check_no_nul(folder));
    std::error_code error;
    // create_directories treats folders that already exist as no error, so creating the same tree
    // twice succeeds.
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail(system::os_error_text(error.value()));
    }
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    VORN_TRY(check_no_nul(path));
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return fail(system::last_os_error_text());
    }
    const std::vector<std::uint8_t> content = VORN_TRY(read_all(fd.get()));
    return std::string(content.begin(), content.end());
}

Result<void> replace_file_durably(const std::filesystem::path& path, std::string_view content) {
    VORN_TRY(check_no_nul(path));
    // A bare name such as "notes.txt" has an empty parent, so it is replaced by "." and the
    // temporary file and the rename happen in the working folder.
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    const UniqueFd folder_fd = VORN_TRY(open_folder_for_replacing(folder));
    const std::string name = path.filename().native();
    // For "notes.txt" the temporary name starts with ".notes.txt.tmp-". It is a hidden name beside
    // the target, in the same folder, so the rename does not cross file systems.
    ReplaceOptions options{.temporary = "." + name + ".tmp-", .folder_flush_required = false};
    // The old file's permissions stay, wherever a link at the name leads.
    if (struct stat old{}; ::fstatat(folder_fd.get(), name.c_str(), &old, 0) == 0) {
        // 07777 keeps the set-id and sticky bits as well as rwx. When no file stands at the name
        // yet, fstatat fails and the permissions stay at ReplaceOptions' default.
        options.permissions = old.st_mode & 07777;
    }
    return replace_durably(
        folder_fd.get(), name,
        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), options);
}

Result<void> remove_file(const std::filesystem::path& path) {
    VORN_TRY(check_no_nul(path));
    // unlink removes the name itself. A link is removed rather than its target, and a folder is
    // refused.
    if (::unlink(path.c_str()) != 0) {
        return fail(system::last_os_error_text());
    }
    return {};
}

}  // namespace vorn::fs
