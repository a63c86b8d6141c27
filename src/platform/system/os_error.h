#pragma once
// The text by which an operating-system error reaches the page.

#include <string>

namespace vorn::system {

// The system's message for `code` without trailing white space, then " (os error <code>)":
// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// os_error_text of the calling thread's last error (errno).
std::string last_os_error_text();

}  // namespace vorn::system
