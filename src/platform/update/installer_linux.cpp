// The installer on Linux: the download is the new executable and replaces the running one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system/os_error.h"
#include "platform/update/installer.h"

#if !defined(__x86_64__)
#error "the updater knows only x86-64 builds"
#endif

namespace vorn::update {
namespace {

constexpr unsigned char ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t ELF64_HEADER_SIZE = 64;
constexpr unsigned char ELFCLASS64 = 2;
constexpr unsigned char ELFDATA2LSB = 1;
constexpr std::uint16_t ET_EXEC = 2;
constexpr std::uint16_t ET_DYN = 3;
constexpr std::uint16_t EM_X86_64 = 62;

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint64_t read_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

Failure os_failure(std::string_view what) {
    const int code = errno;
    return fail(std::string(what) + ": " + system::os_error_text(code));
}

// Writes all of `bytes` to `fd`, resuming interrupted and partial writes.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// An open temporary file that is removed unless it was renamed into place.
struct TemporaryFile {
    std::string path;
    int fd = -1;
    bool kept = false;
    ~TemporaryFile() {
        if (fd >= 0) {
            ::close(fd);
        }
        if (!kept && !path.empty()) {
            ::unlink(path.c_str());
        }
    }
};

Result<void> replace_executable(std::span<const std::uint8_t> download,
                                const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    if (folder.empty()) {
        return fail("the executable `" + executable.string() + "` has no containing folder");
    }
    // The new file keeps the permissions of the one it replaces, and can be run by whoever
    // could read it.
    mode_t mode = 0755;
    struct stat current {};
    if (::stat(executable.c_str(), &current) == 0) {
        mode = current.st_mode & 07777;
        mode |= (mode & 0444) >> 2;
        mode |= S_IXUSR;
    }

    TemporaryFile temporary;
    temporary.path =
        (folder / ("." + executable.filename().string() + ".vorn-update-XXXXXX")).string();
    temporary.fd = ::mkostemp(temporary.path.data(), O_CLOEXEC);
    if (temporary.fd < 0) {
        temporary.path.clear();
        return os_failure("the new version cannot be written beside `" + executable.string() + "`");
    }
    if (!write_all(temporary.fd, download)) {
        return os_failure("the new version cannot be written");
    }
    if (::fchmod(temporary.fd, mode) != 0) {
        return os_failure("the new version cannot be made executable");
    }
    if (::fsync(temporary.fd) != 0) {
        return os_failure("the new version cannot be flushed to disk");
    }
    const int closed = ::close(temporary.fd);
    temporary.fd = -1;
    if (closed != 0) {
        return os_failure("the new version cannot be written");
    }
    if (::rename(temporary.path.c_str(), executable.c_str()) != 0) {
        return os_failure("the new version cannot replace `" + executable.string() + "`");
    }
    temporary.kept = true;
    // The rename itself reaches the disk with its folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace

Platform this_platform() {
    return {"linux", "x86_64", "bin"};
}

Result<void> check_installer(std::span<const std::uint8_t> download) {
    const auto refuse = [](std::string_view why) {
        return fail("the download is no installer known on this system: " + std::string(why));
    };
    if (download.size() < ELF64_HEADER_SIZE ||
        std::memcmp(download.data(), ELF_MAGIC, sizeof ELF_MAGIC) != 0) {
        return refuse("not an ELF file");
    }
    if (download[4] != ELFCLASS64 || download[5] != ELFDATA2LSB || download[6] != 1) {
        return refuse("not a 64-bit little-endian ELF file");
    }
    const std::uint16_t type = read_u16(download, 16);
    const std::uint16_t machine = read_u16(download, 18);
    if (machine != EM_X86_64) {
        return refuse("not built for x86-64");
    }
    if ((type != ET_EXEC && type != ET_DYN) || read_u64(download, 24) == 0) {
        return refuse("not an executable");
    }
    return {};
}

Result<void> launch_installer(std::span<const std::uint8_t> download,
                              const InstallerTarget& target) {
    VORN_TRY(check_installer(download));
    return replace_executable(download, target.executable);
}

}  // namespace vorn::update
