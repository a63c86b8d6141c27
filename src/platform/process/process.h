#pragma once
// The process's own ends (a line on standard error, the exit) and the start of other programs.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::process {

// Writes `line` and a line feed to standard error, all of it: interrupted and partial writes
// are resumed.
void write_error_line(std::string_view line);

[[noreturn]] void exit_process(int status);

// Starts the program `argv[0]` (looked up on PATH when it holds no '/') with exactly `argv` as
// its arguments: no shell in between, this process's environment and standard streams. It is
// never waited for and never left behind as a zombie. A program that cannot be found or
// started fails here, at once, with the system's error text.
Result<void> spawn_detached(const std::vector<std::string>& argv);

// The path of this program's executable file as it was at the first call, which the shell makes
// at start: a file renamed over it later (a new version) still has that path.
Result<std::filesystem::path> current_executable();
// The command line this process was started with, argv[0] first.
Result<std::vector<std::string>> current_arguments();
// Runs `executable` with `argv` and this environment in place of the running program: the same
// process (same pid) goes on with the new image; only the standard streams stay open. Comes
// back only when that fails, with the system's text.
Result<void> replace_process_image(const std::filesystem::path& executable,
                                   const std::vector<std::string>& argv);

}  // namespace vorn::process
