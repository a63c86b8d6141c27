/*
 * Checks how the running process describes and replaces itself: current_executable and
 * current_arguments must name the test binary, and replace_process_image must exec in place. The
 * replacement runs in a forked child so the test process survives, and the parent reads the
 * child's report file after waiting for it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include "support/temp_tree.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process/process.h"

namespace vorn::process {
namespace {

TEST(Self, TheExecutableAndTheArgumentsOfThisProcess) {
    const auto executable = current_executable();
    ASSERT_TRUE(executable) << executable.error();
    EXPECT_EQ(executable->filename(), "process_test");
    EXPECT_TRUE(std::filesystem::equivalent(*executable, "/proc/self/exe"));
    const auto arguments = current_arguments();
    ASSERT_TRUE(arguments) << arguments.error();
    ASSERT_FALSE(arguments->empty());
    EXPECT_EQ(std::filesystem::path((*arguments)[0]).filename(), "process_test");
}

// The new image runs in the same process with only the standard streams open.
TEST(Self, ReplacingTheImageKeepsThePidAndNoDescriptor) {
    const vorn::testing::TempTree tree("vorn-self-test");
    const auto report = tree / "report";
    // Opened without O_CLOEXEC, so it would survive exec unless replace_process_image closes it.
    const int leaked = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first "renamed" is argv[0] of the new image. After the -c command, the next argument
        // becomes the shell's $0 and the report path becomes $1.
        const auto replaced = replace_process_image(
            "/bin/sh", {"renamed", "-c", "echo \"$$ $0 $(ls /proc/$$/fd | wc -l)\" > \"$1\"",
                        "renamed", report.string()});
        // Reached only if the replacement failed; _exit skips the exit handlers copied from the
        // test process, and 99 marks the failure.
        _exit(replaced ? 0 : 99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(leaked);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(report);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The shell's own pid and name, and its descriptors: 0, 1, 2 and the one ls lists with.
    EXPECT_EQ(text, std::to_string(child) + " renamed 4\n");

    // The path cannot exist, so this call in the test process itself fails and returns instead of
    // replacing the test.
    const auto missing = replace_process_image("/nonexistent/program", {"program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorn::process
