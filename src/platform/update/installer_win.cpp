// The installer on Windows: the download is an NSIS installer, started in the configured install
// mode; then the process ends. Not part of the Linux build.

#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <string>

#include "platform/update/installer.h"

#if !defined(_M_X64) && !defined(__x86_64__)
#error "the updater knows only x86-64 builds"
#endif

namespace vorn::update {
namespace {

// Reads GetLastError before any other call can overwrite it, then asks the system for its message
// in a buffer the system allocates, which LocalFree releases; when no message is found the length
// is 0 and the text is empty.
std::string last_error_text() {
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message(buffer != nullptr ? buffer : L"", length);
    LocalFree(buffer);
    // System messages end with a line break; trimming keeps the " (os error N)" suffix on the same
    // line.
    while (!message.empty() && iswspace(message.back())) {
        message.pop_back();
    }
    std::string text;
    // The first pass only measures the UTF-8 size and the second fills the resized string, giving
    // text such as "Access is denied. (os error 5)".
    const int size = WideCharToMultiByte(
        CP_UTF8, 0, message.data(), static_cast<int>(message.size()), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), text.data(),
                        size, nullptr, nullptr);
    return text + " (os error " + std::to_string(code) + ")";
}

// The installer's own switches for an install mode: "passive" shows the progress only.
const wchar_t* installer_switches(const std::string& install_mode) {
    // Any mode other than "passive" adds no switches.
    return install_mode == "passive" ? L"/P" : L"";
}

}  // namespace

Platform this_platform() {
    return {"windows", "x86_64", "nsis"};
}

Result<void> check_installer(std::span<const std::uint8_t> download) {
    // Windows executables begin with the bytes 'M' 'Z'; a download shorter than two bytes fails as
    // well.
    if (download.size() < 2 || download[0] != 'M' || download[1] != 'Z') {
        return fail("the download is no installer known on this system: not a Windows program");
    }
    return {};
}

Result<void> launch_installer(std::span<const std::uint8_t> download,
                              const InstallerTarget& target) {
    VORN_TRY(check_installer(download));
    wchar_t folder[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, folder) == 0) {
        return fail("the installer cannot be written: " + last_error_text());
    }
    // The process id keeps the name per process: pid 4242 gives "vorn-update-4242.exe" in the temp
    // folder, and CREATE_ALWAYS overwrites a leftover of that name.
    const std::wstring path =
        std::wstring(folder) + L"vorn-update-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("the installer cannot be written: " + last_error_text());
    }
    std::size_t offset = 0;
    while (offset < download.size()) {
        // WriteFile takes a DWORD count, so a download is written in pieces of at most 1 GiB, and
        // the offset advances by what was actually written.
        const DWORD piece =
            static_cast<DWORD>(std::min<std::size_t>(download.size() - offset, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, download.data() + offset, piece, &written, nullptr)) {
            // The error text is taken before CloseHandle and DeleteFileW, which may change the
            // last error.
            const std::string error = last_error_text();
            CloseHandle(file);
            DeleteFileW(path.c_str());
            return fail("the installer cannot be written: " + error);
        }
        offset += written;
    }
    CloseHandle(file);

    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    // SEE_MASK_NOASYNC makes the start finish before ShellExecuteExW returns, since the process
    // ends right after.
    start.fMask = SEE_MASK_NOASYNC;
    start.lpVerb = L"open";
    start.lpFile = path.c_str();
    start.lpParameters = installer_switches(target.install_mode);
    start.nShow = SW_SHOW;
    if (!ShellExecuteExW(&start)) {
        return fail("the installer cannot be started: " + last_error_text());
    }
    // On success the function never returns: the optional hook runs, then the process exits with
    // status 0.
    if (target.before_exit) {
        target.before_exit();
    }
    std::exit(0);
}

}  // namespace vorn::update
