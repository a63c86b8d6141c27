/*
 * Checks dynamic loading. A missing library is reported with its name, a found symbol is stored
 * into a typed function pointer, and a missing symbol is reported naming both library and symbol.
 */
#include "platform/system/library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorn::system {
namespace {

TEST(Library, OpensOnDemandAndSaysWhatIsMissing) {
    const auto missing = open_library("libvorn-nothing.so.0");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("the library libvorn-nothing.so.0 cannot be loaded: "))
        << missing.error();

    const auto libc = open_library("libc.so.6");
    ASSERT_TRUE(libc) << libc.error();
    std::size_t (*length)(const char*) = nullptr;
    ASSERT_TRUE(bind_symbol(*libc, "libc.so.6", "strlen", length));
    // Calling through the bound pointer shows that it really reaches strlen.
    EXPECT_EQ(length("four"), 4u);
    const auto absent = library_symbol(*libc, "libc.so.6", "vorn_no_such_symbol");
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().starts_with("the library libc.so.6 has no vorn_no_such_symbol: "))
        << absent.error();
}

}  // namespace
}  // namespace vorn::system
