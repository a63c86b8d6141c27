/*
 * Checks that os_error_debug_text formats an errno value as its code, a kind and the system
 * message.
 */
#include "platform/system/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vorn::system {
namespace {

TEST(OsErrorDebugText, NamesTheKindOfEachCode) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {EAGAIN,
         R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })"},
        {ENOMEM, R"(Os { code: 12, kind: OutOfMemory, message: "Cannot allocate memory" })"},
        {EPERM, R"(Os { code: 1, kind: PermissionDenied, message: "Operation not permitted" })"},
        {EACCES, R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
        {EINVAL, R"(Os { code: 22, kind: InvalidInput, message: "Invalid argument" })"},
        {ENOENT, R"(Os { code: 2, kind: Uncategorized, message: "No such file or directory" })"},
        {9999, R"(Os { code: 9999, kind: Uncategorized, message: "Unknown error 9999" })"},
    };
    // EPERM and EACCES share one kind and ENOENT is Uncategorized. A code the system does not know
    // keeps its number with "Unknown error" as the message.
    for (const auto& c : cases) {
        EXPECT_EQ(os_error_debug_text(c.code), c.text);
    }
}

}  // namespace
}  // namespace vorn::system
