#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/fs/file_ops.h"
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

Result<void> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t put = ::write(fd, content.data(), content.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(system::last_os_error_text());
        }
        content.remove_prefix(static_cast<std::size_t>(put));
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
    return S_ISREG(info.st_mode) ? FileKind::File : FileKind::Other;
}

Result<void> create_folders(const std::filesystem::path& folder) {
    VORN_TRY(check_no_nul(folder));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail(system::os_error_text(error.value()));
    }
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    VORN_TRY(check_no_nul(path));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(system::last_os_error_text());
    }
    std::string content;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const std::string text = system::last_os_error_text();
            ::close(fd);
            return fail(text);
        }
        if (got == 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

Result<void> replace_file_durably(const std::filesystem::path& path, std::string_view content) {
    VORN_TRY(check_no_nul(path));
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder / ("." + path.filename().native() + ".tmp-" +
                              std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) {
            return fail(system::last_os_error_text());
        }
    }
    auto written = [&]() -> Result<void> {
        if (struct stat old{};
            ::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
            return fail(system::last_os_error_text());
        }
        VORN_TRY(write_all(fd, content));
        if (::fsync(fd) != 0) {
            return fail(system::last_os_error_text());
        }
        return {};
    }();
    if (::close(fd) != 0 && errno != EINTR && written) {
        written = fail(system::last_os_error_text());
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = fail(system::last_os_error_text());
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // The rename reaches stable storage with its folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
    VORN_TRY(check_no_nul(path));
    if (::unlink(path.c_str()) != 0) {
        return fail(system::last_os_error_text());
    }
    return {};
}

}  // namespace vorn::fs
