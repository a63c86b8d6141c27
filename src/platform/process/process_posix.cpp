#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fs/unique_fd.h"
#include "platform/process/process.h"
#include "platform/system/os_error.h"

extern char** environ;

namespace vorn::process {
namespace {

// The file that execvp would run for `name`: itself when it holds a '/', else the first
// executable regular file of that name on PATH. Looked up before forking, where it may allocate.
Result<std::string> find_program(const std::string& name) {
    if (name.empty()) {
        return fail(system::os_error_text(ENOENT));
    }
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
    int error = ENOENT;
    std::size_t begin = 0;
    while (begin <= folders.size()) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string_view::npos) {
            end = folders.size();
        }
        std::string candidate(folders.substr(begin, end - begin));
        candidate = (candidate.empty() ? std::string(".") : candidate) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            error = EACCES;
        }
        begin = end + 1;
    }
    return fail(system::os_error_text(error));
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// In the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const char* program, char* const* argv, int report) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &standard, nullptr);
    // Only the standard streams go to the program: no socket or file of ours leaks into it.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(program, argv, environ);
    const int error = errno;
    write_all(report, &error, sizeof error);
    _exit(127);
}

}  // namespace

void write_error_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    write_all(STDERR_FILENO, text.data(), text.size());
}

void exit_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

Result<void> spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return fail(system::os_error_text(EINVAL));
    }
    const std::string program = VORN_TRY(find_program(argv[0]));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    // The grandchild reports a failed exec through the pipe; a successful exec closes it.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return fail(system::last_os_error_text());
    }
    fs::UniqueFd report_in(ends[0]);
    fs::UniqueFd report_out(ends[1]);
    // The child forks the program and ends at once, so the program is nobody's child to reap.
    const pid_t child = ::fork();
    if (child < 0) {
        return fail(system::last_os_error_text());
    }
    if (child == 0) {
        report_in.reset();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            exec_child(program.c_str(), args.data(), report_out.get());
        }
        if (grandchild < 0) {
            const int error = errno;
            write_all(report_out.get(), &error, sizeof error);
        }
        _exit(0);
    }
    report_out.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_in.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof error) {
        return fail(system::os_error_text(error));
    }
    return {};
}

}  // namespace vorn::process
