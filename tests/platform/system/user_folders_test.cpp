/*
 * Checks that user_config_root prefers an absolute XDG_CONFIG_HOME and otherwise appends .config
 * to an absolute HOME. It fails when neither is usable. ScopedEnv sets each variable for one case
 * and restores it on destruction.
 */
#include "platform/system/user_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace vorn::system {
namespace {

// Sets or clears an environment variable for one test, and puts the old value back.
class ScopedEnv {
  public:
    // If the variable is unset, m_old stays empty, so the destructor unsets it again rather than
    // setting it to an empty value.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(m_old); }

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name, value->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // Only the pointer is stored, so the name must outlive the object, as the string literals used
    // here do.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(UserConfigRoot, FollowsXdgConfigHomeThenHome) {
    // An empty or relative XDG_CONFIG_HOME is ignored, and a relative HOME is rejected as well,
    // which is why the last case has no answer.
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected;  // nothing: an error
    } cases[] = {
        {"/xdg/config", "/home/u", "/xdg/config"},
        {"relative/config", "/home/u", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},
        {std::nullopt, "/home/u", "/home/u/.config"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"relative", "also-relative", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case builds fresh guards, and they are destroyed in reverse order at the end of the
        // iteration, restoring HOME and then XDG_CONFIG_HOME.
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        const ScopedEnv home("HOME", c.home);
        const auto dir = user_config_root();
        if (c.expected) {
            ASSERT_TRUE(dir.has_value()) << dir.error();
            EXPECT_EQ(dir->string(), *c.expected);
        } else {
            EXPECT_FALSE(dir.has_value()) << dir->string();
        }
    }
}

}  // namespace
}  // namespace vorn::system
