#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process/process.h"

namespace vorn::process {

void write_error_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

void exit_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace vorn::process
