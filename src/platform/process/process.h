#pragma once
// The process's own ends (a line on standard error, the exit) and the start of other programs.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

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

}  // namespace vorn::process
