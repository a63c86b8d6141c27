#pragma once
// The process's own ends: a line on standard error, and the exit.

#include <string_view>

namespace vorn::process {

// Writes `line` and a line feed to standard error in one write.
void write_error_line(std::string_view line);

[[noreturn]] void exit_process(int status);

}  // namespace vorn::process
