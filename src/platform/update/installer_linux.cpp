// The installer on Linux: the download is the new executable and replaces the running one.

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/fs/durable.h"
#include "platform/update/installer.h"

#if !defined(__x86_64__)
#error "the updater knows only x86-64 builds"
#endif

namespace vorn::update {
namespace {

// The ELF header fields read below are the magic in bytes 0 to 3, the class in 4, the byte order
// in 5 and the version in 6, then the type at 16, the machine at 18 and the entry point at 24, all
// little-endian.
constexpr unsigned char ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t ELF64_HEADER_SIZE = 64;
constexpr unsigned char ELFCLASS64 = 2;
constexpr unsigned char ELFDATA2LSB = 1;
constexpr std::uint16_t ET_EXEC = 2;
constexpr std::uint16_t ET_DYN = 3;
constexpr std::uint16_t EM_X86_64 = 62;

// Little-endian reads; the callers keep at + 1 and at + 7 below the 64-byte header size that is
// checked first.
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

// What a failed step of the replacement says before the system's text.
std::string step_text(fs::ReplaceStep step, const std::filesystem::path& executable,
                      const std::string& beside) {
    // Write and FlushFolder share the generic text, while Create reports that nothing could be
    // written beside the executable.
    switch (step) {
        case fs::ReplaceStep::Create:
            return beside;
        case fs::ReplaceStep::Permissions:
            return "the new version cannot be made executable";
        case fs::ReplaceStep::Flush:
            return "the new version cannot be flushed to disk";
        case fs::ReplaceStep::Rename:
            return "the new version cannot replace `" + executable.string() + "`";
        case fs::ReplaceStep::Write:
        case fs::ReplaceStep::FlushFolder:
            break;
    }
    return "the new version cannot be written";
}

Result<void> replace_executable(std::span<const std::uint8_t> download,
                                const std::filesystem::path& executable) {
    // The temporary file is made in the executable's own folder so that the final rename stays
    // within one file system.
    const std::filesystem::path folder = executable.parent_path();
    if (folder.empty()) {
        return fail("the executable `" + executable.string() + "` has no containing folder");
    }
    const std::string beside =
        "the new version cannot be written beside `" + executable.string() + "`";
    auto folder_fd = fs::open_folder_for_replacing(folder);
    if (!folder_fd) {
        return fail(beside + ": " + folder_fd.error());
    }
    const std::string name = executable.filename().native();
    // The new file keeps the permissions of the one it replaces, and can be run by whoever
    // could read it.
    unsigned mode = 0755;
    // Example: 0644 gives 0644 & 0444 = 0444, which shifted right by 2 is 0111, so the mode
    // becomes 0755; a file that cannot be stat'ed keeps 0755, and the owner can always run the
    // result.
    if (struct stat current{}; ::fstatat(folder_fd->get(), name.c_str(), &current, 0) == 0) {
        mode = current.st_mode & 07777;
        mode |= (mode & 0444) >> 2;
        mode |= S_IXUSR;
    }
    // step_text turns each failed step into the message that goes before the system's text.
    const fs::ReplaceOptions options{
        .temporary = "." + name + ".vorn-update-",
        .permissions = mode,
        .folder_flush_required = false,
        .step_text = [&](fs::ReplaceStep step) { return step_text(step, executable, beside); }};
    return fs::replace_durably(folder_fd->get(), name, download, options);
}

}  // namespace

Platform this_platform() {
    return {"linux", "x86_64", "bin"};
}

Result<void> check_installer(std::span<const std::uint8_t> download) {
    const auto refuse = [](std::string_view why) {
        return fail("the download is no installer known on this system: " + std::string(why));
    };
    // At least 64 bytes, so every fixed offset read below lies inside the download.
    if (download.size() < ELF64_HEADER_SIZE ||
        std::memcmp(download.data(), ELF_MAGIC, sizeof ELF_MAGIC) != 0) {
        return refuse("not an ELF file");
    }
    // Byte 6 is the ELF identification version, which must be 1.
    if (download[4] != ELFCLASS64 || download[5] != ELFDATA2LSB || download[6] != 1) {
        return refuse("not a 64-bit little-endian ELF file");
    }
    const std::uint16_t type = read_u16(download, 16);
    const std::uint16_t machine = read_u16(download, 18);
    if (machine != EM_X86_64) {
        return refuse("not built for x86-64");
    }
    // Both ET_EXEC and ET_DYN (position-independent) files pass, but one whose entry point at
    // offset 24 is zero is refused.
    if ((type != ET_EXEC && type != ET_DYN) || read_u64(download, 24) == 0) {
        return refuse("not an executable");
    }
    return {};
}

Result<void> install_executable(std::span<const std::uint8_t> download,
                                const InstallerTarget& target) {
    // The check comes first, so a download that is not such an executable leaves the folder
    // untouched.
    VORN_TRY(check_installer(download));
    return replace_executable(download, target.executable);
}

}  // namespace vorn::update
