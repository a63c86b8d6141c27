#pragma once
// The text by which an operating-system error reaches the page.

#include <string>

namespace vorn::system {

// The system's message for `code` without trailing white space, then " (os error <code>)":
// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// os_error_text of the calling thread's last error (errno).
std::string last_os_error_text();

// The diagnostic form of an operating-system error with the name of its kind:
// Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" }. Only the codes
// that starting a thread can give, and EACCES beside EPERM, have a kind of their own (WouldBlock,
// OutOfMemory, PermissionDenied, InvalidInput); every other code is Uncategorized.
std::string os_error_debug_text(int code);

}  // namespace vorn::system
