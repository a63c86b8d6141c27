#include "platform/webshell/app_handle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/testing/fake_app.h"
#include "platform/webshell/app_core.h"

namespace vorn::webshell {
namespace {

// Sets or clears an environment variable for one test, and puts the old value back.
class ScopedEnv {
  public:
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
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(AppConfigDir, FollowsXdgConfigHomeThenHome) {
    auto core = std::make_shared<detail::AppCore>();
    core->config.identifier = "id.tarsel.ai.desktop";
    const AppHandle app(core);
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected;  // nothing: an error
    } cases[] = {
        {"/xdg/config", "/home/u", "/xdg/config/id.tarsel.ai.desktop"},
        {"relative/config", "/home/u", "/home/u/.config/id.tarsel.ai.desktop"},
        {"", "/home/u", "/home/u/.config/id.tarsel.ai.desktop"},
        {std::nullopt, "/home/u", "/home/u/.config/id.tarsel.ai.desktop"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"relative", "also-relative", std::nullopt},
    };
    for (const auto& c : cases) {
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        const ScopedEnv home("HOME", c.home);
        const auto dir = app_config_dir(app);
        if (c.expected) {
            ASSERT_TRUE(dir.has_value()) << dir.error();
            EXPECT_EQ(dir->string(), *c.expected);
        } else {
            EXPECT_FALSE(dir.has_value()) << dir->string();
        }
    }
}

TEST(AppConfigDir, FakeAppUsesItsOwnFolder) {
    std::filesystem::path root;
    {
        testing::FakeApp app("id.example");
        root = app.config_root();
        EXPECT_TRUE(std::filesystem::is_directory(root));
        EXPECT_EQ(app_config_dir(app.handle()).value(), root / "id.example");
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(PageEvents, NamesAreCheckedBeforeDelivery) {
    testing::FakeApp app;
    for (const char* name : {"vorn://local-source-changed", "a_b-c/d:e", "X9"}) {
        EXPECT_TRUE(emit_page_event(app.handle(), name, "{}").has_value()) << name;
    }
    for (const char* name : {"", "with space", "a.b", "quote\"", "new\nline", "é"}) {
        EXPECT_FALSE(emit_page_event(app.handle(), name, "{}").has_value()) << name;
    }
    const auto events = app.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "vorn://local-source-changed");
    EXPECT_FALSE(events[0].webview.has_value());
    EXPECT_EQ(events[0].payload_json, "{}");
}

}  // namespace
}  // namespace vorn::webshell
