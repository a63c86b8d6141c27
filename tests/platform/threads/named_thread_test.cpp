#include "platform/threads/named_thread.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorn::threads {
namespace {

// A thread that cannot be started says why in the system's diagnostic form, its kind included.
TEST(SpawnNamedThread, AThreadThatCannotStartNamesItsErrorsKind) {
    const struct {
        std::size_t stack_bytes;
        const char* error;
    } cases[] = {
        {1, R"(Os { code: 22, kind: InvalidInput, message: "Invalid argument" })"},
        // More stack than the address space holds: the system cannot make it.
        {std::size_t{1} << 50,
         R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })"},
    };
    for (const auto& c : cases) {
        bool ran = false;
        const auto thread = spawn_named_thread("no stack", c.stack_bytes, [&ran] { ran = true; });
        ASSERT_FALSE(thread) << c.stack_bytes;
        EXPECT_EQ(thread.error(), c.error);
        EXPECT_FALSE(ran);
    }
    auto started = spawn_named_thread("8 MiB", 8 * 1024 * 1024, [] {});
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(join_thread(std::move(*started)));
}

}  // namespace
}  // namespace vorn::threads
