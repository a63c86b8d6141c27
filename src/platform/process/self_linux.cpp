// The running program itself on Linux: its executable, its command line, and its replacement.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/process/process.h"
#include "platform/system/os_error.h"

extern char** environ;

namespace vorn::process {
namespace {

Result<std::filesystem::path> read_executable_link() {
    std::string target(PATH_MAX, '\0');
    // readlink writes no terminating NUL and truncates without saying so.
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0) {
        return fail(system::last_os_error_text());
    }
    // A length that fills all PATH_MAX bytes cannot be told from a cut-off name, so it fails as
    // ENAMETOOLONG instead of returning a partial path.
    if (static_cast<std::size_t>(length) >= target.size()) {
        return fail(system::os_error_text(ENAMETOOLONG));
    }
    target.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(target);
}

}  // namespace

Result<std::filesystem::path> current_executable() {
    static std::once_flag once;
    static std::optional<Result<std::filesystem::path>> captured;
    // The link is read once, under call_once, and that first result is kept whether it succeeded
    // or failed; every later call returns a copy of it without reading /proc again.
    std::call_once(once, [] { captured.emplace(read_executable_link()); });
    return *captured;
}

Result<std::vector<std::string>> current_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in.is_open()) {
        return fail(system::last_os_error_text());
    }
    // Each argument ends with a NUL byte, so cutting at NULs gives argv: "a\0bc\0" yields "a" (end
    // 1), then "bc" (end 4), then begin reaches 5, the size, and the loop stops. A last piece
    // without its NUL is still taken.
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> argv;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\0', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        argv.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return argv;
}

Result<void> replace_process_image(const std::filesystem::path& executable,
                                   const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The new image starts as a fresh start would: no blocked signals, and no descriptor of
    // ours (a socket, the display connection) beyond the standard streams.
    sigset_t none;
    sigemptyset(&none);
    sigset_t previous;
    // The old mask is kept so that a failed execve can restore it. close_range only marks
    // descriptors close-on-exec, so after a failure they are all still open and usable.
    pthread_sigmask(SIG_SETMASK, &none, &previous);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(executable.c_str(), args.data(), environ);
    // errno is saved before pthread_sigmask runs, so the reported text is execve's error.
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return fail(system::os_error_text(error));
}

}  // namespace vorn::process
