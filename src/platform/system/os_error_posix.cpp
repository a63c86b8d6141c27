/*
 * Turns error codes into the texts the program reports. os_message takes the system_category
 * message and strips its trailing blanks. From it, two forms are built: a plain one ending in the
 * code, and a debug one that also names a kind. Both go through os_message, so they always carry
 * the same message.
 */
#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/system/os_error.h"

namespace vorn::system {
namespace {

// The system's message for `code` without trailing white space.
std::string os_message(int code) {
    std::string message = std::system_category().message(code);
    // Only spaces, line feeds, carriage returns and tabs are stripped, and only at the end;
    // leading and inner white space stay.
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' ||
                                message.back() == '\r' || message.back() == '\t')) {
        message.pop_back();
    }
    return message;
}

// EPERM and EACCES share one kind; every code not listed here falls to Uncategorized.
std::string_view error_kind(int code) {
    switch (code) {
        case EAGAIN:
            return "WouldBlock";
        case ENOMEM:
            return "OutOfMemory";
        case EPERM:
        case EACCES:
            return "PermissionDenied";
        case EINVAL:
            return "InvalidInput";
        default:
            return "Uncategorized";
    }
}

}  // namespace

std::string os_error_text(int code) {
    return os_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

std::string os_error_debug_text(int code) {
    return "Os { code: " + std::to_string(code) + ", kind: " + std::string(error_kind(code)) +
           ", message: \"" + os_message(code) + "\" }";
}

}  // namespace vorn::system
