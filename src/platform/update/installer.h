#pragma once
// Installing a verified download. On Linux (installer_linux.cpp) the download is the program's
// own executable file, an x86-64 ELF executable: it replaces the running executable atomically
// (a temporary file beside it, made executable and flushed to disk, then renamed over it), and
// the caller then restarts the program.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vorn::update {

// The platform the updater asks for: the target system, the processor architecture and the
// installer kind (how this build is distributed).
struct Platform {
    std::string target;
    std::string arch;
    std::string installer_kind;
};

// This build's platform: on Linux "linux", "x86_64", "bin" (the bare executable file).
Platform this_platform();

// What the installation needs beside the download.
struct InstallerTarget {
    std::filesystem::path executable;  // the running program's executable file
};

// Checks that `download` is an installer of this system's kind; the error says why not.
Result<void> check_installer(std::span<const std::uint8_t> download);

// Checks that `download` is an x86-64 ELF executable (check_installer), then replaces the
// running executable `target.executable` with it (see above); the caller restarts the program.
// Fails when the download is no such executable or cannot be written, with nothing changed.
Result<void> install_executable(std::span<const std::uint8_t> download,
                                const InstallerTarget& target);

}  // namespace vorn::update
