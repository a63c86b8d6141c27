/*
 * Tests spawn_detached and write_error_line. The fixture writes a small shell script into a
 * temporary tree that records its arguments and its open descriptors into files. wait_log polls
 * for the log because the detached child runs independently of the test. The spawn tests check
 * that arguments skip shell interpretation, leaked descriptors are closed, PATH is searched,
 * start-up failures come back with the system's text, and no child is left to reap.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/temp_tree.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorn::process {
namespace {

namespace fs = std::filesystem;

class SpawnDetached : public ::testing::Test {
  protected:
    // A script that writes its arguments, one per line, and its open descriptors to `log`.
    fs::path recorder(const std::string& name) {
        const fs::path script = m_folder / name;
        // Arguments go to log.tmp, which is then renamed to log within the same folder, so
        // wait_log never reads a partly written log. Descriptors are listed before the rename, so
        // fds is complete once log exists.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                              << (m_folder / "log").string()
                              << ".tmp\"\n"
                                 "ls /proc/$$/fd > \""
                              << (m_folder / "fds").string()
                              << "\"\n"
                                 "mv \""
                              << (m_folder / "log").string() << ".tmp\" \""
                              << (m_folder / "log").string() << "\"\n";
        // owner_all gives the owner read, write and execute, which is enough for exec.
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    std::string wait_log() {
        // Polls up to 500 times at 10 ms, about five seconds. If the log never appears, an empty
        // string is returned and the comparison fails.
        for (int i = 0; i < 500 && !fs::exists(m_folder / "log"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(m_folder / "log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    vorn::testing::TempTree m_tree{"vorn-spawn"};
    // A reference to the tree's root; it is declared after m_tree, so the tree already exists when
    // it is bound.
    const fs::path& m_folder = m_tree.root();
};

TEST_F(SpawnDetached, PassesArgumentsUnchangedWithoutAShellAndLeavesNoChild) {
    const fs::path script = recorder("record");
    // A plain socket() call without SOCK_CLOEXEC stays open across exec unless spawn_detached
    // closes it itself.
    const int leaked = ::socket(AF_INET, SOCK_STREAM, 0);  // no CLOEXEC: must not reach the child
    ASSERT_GE(leaked, 0);
    // A shell would alter spaces, a command substitution, a semicolon or an empty argument. Each
    // must come out verbatim on its own line, the empty one as a blank line.
    ASSERT_TRUE(spawn_detached({script.string(), " spaced  ", "$(echo no)", "a;b", ""}));
    EXPECT_EQ(wait_log(), " spaced  \n$(echo no)\na;b\n\n");
    ::close(leaked);

    std::ifstream fds(m_folder / "fds");
    std::string fd;
    std::vector<std::string> open;
    while (fds >> fd) {
        open.push_back(fd);
    }
    // The shell's own script descriptor may show up as well; ours may not.
    EXPECT_EQ(std::count(open.begin(), open.end(), std::to_string(leaked)), 0);

    // Nothing of ours is left to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // waitpid(-1, WNOHANG) gives -1 with ECHILD only when this process has no children at all, so
    // any intermediate process must already have been reaped.
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(SpawnDetached, FindsTheProgramOnPath) {
    recorder("vorn-test-opener");
    // The script's folder is put first so the bare name resolves to it. PATH is restored before
    // the assertion, so a failure cannot leave it changed.
    const char* old = std::getenv("PATH");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("PATH", (m_folder.string() + ":" + saved).c_str(), 1);
    const auto started = spawn_detached({"vorn-test-opener", "https://example.test/"});
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(wait_log(), "https://example.test/\n");
}

TEST_F(SpawnDetached, AProgramThatCannotStartFailsAtOnceWithTheSystemText) {
    const fs::path not_executable = m_folder / "plain";
    // Has a shebang but no execute permission, so exec refuses it with EACCES.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    const struct {
        std::vector<std::string> argv;
        const char* text;
    } cases[] = {
        {{"vorn-no-such-program-anywhere", "x"}, "No such file or directory (os error 2)"},
        {{(m_folder / "missing").string()}, "No such file or directory (os error 2)"},
        {{not_executable.string()}, "Permission denied (os error 13)"},
        {{m_folder.string()}, "Permission denied (os error 13)"},
        {{}, "Invalid argument (os error 22)"},
    };
    // Each failure must be returned by spawn_detached itself with the exec error's text. A folder
    // gives EACCES and an empty argv gives EINVAL.
    for (const auto& c : cases) {
        const auto started = spawn_detached(c.argv);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.text);
    }
    // Failed starts must also leave no child to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// Signals without SA_RESTART interrupt the blocked writes; the whole line must still arrive.
TEST(WriteErrorLine, SurvivesInterruptedAndPartialWrites) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // stderr is pointed at the pipe's write end for the duration of the write and restored
    // afterwards from this duplicate.
    const int saved_stderr = ::dup(STDERR_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[1]);

    struct sigaction tick {};
    // The empty handler is installed without SA_RESTART, so each SIGALRM makes a blocked write
    // return EINTR instead of resuming.
    tick.sa_handler = [](int) {};
    struct sigaction previous {};
    ::sigaction(SIGALRM, &tick, &previous);
    // Both the first expiry and the interval are 1000 microseconds, so a signal arrives every
    // millisecond.
    itimerval every_ms{{0, 1000}, {0, 1000}};
    ::setitimer(ITIMER_REAL, &every_ms, nullptr);

    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            // Reading slowly lets the pipe fill, which forces partial writes and blocked writes
            // that the timer then interrupts.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                return;
            }
        }
    });
    // 1 MiB is far larger than a pipe's buffer, so the line cannot go out in a single write.
    const std::string line(1 << 20, 'x');
    write_error_line(line);

    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);
    // Restoring stderr closed the pipe's last write end, which gives the reader end of file so
    // join can return.
    reader.join();
    ::close(pipe_fds[0]);
    // One extra byte for the newline that write_error_line appends.
    EXPECT_EQ(received.size(), line.size() + 1);
    EXPECT_EQ(received, line + "\n");
}

}  // namespace
}  // namespace vorn::process
