#include <cerrno>
#include <system_error>

#include "platform/system/os_error.h"

namespace vorn::system {

std::string os_error_text(int code) {
    std::string message = std::system_category().message(code);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' ||
                                message.back() == '\r' || message.back() == '\t')) {
        message.pop_back();
    }
    return message + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

}  // namespace vorn::system
