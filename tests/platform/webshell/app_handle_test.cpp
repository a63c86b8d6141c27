/*
 * Tests two app-handle helpers against a FakeApp. The first checks that the config directory is
 * the fake's own per-app subfolder, which exists only while the fake lives. The second checks that
 * emit_page_event checks each event name before it records the event.
 */
#include "platform/webshell/app_handle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fake_app.h"

namespace vorn::webshell {
namespace {

TEST(AppConfigDir, FakeAppUsesItsOwnFolder) {
    std::filesystem::path root;
    {
        testing::FakeApp app("id.example");
        root = app.config_root();
        EXPECT_TRUE(std::filesystem::is_directory(root));
        EXPECT_EQ(app_config_dir(app.handle()).value(), root / "id.example");
    }
    // Leaving the inner scope destroys the fake, which must take its whole config root with it.
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(PageEvents, NamesAreCheckedBeforeDelivery) {
    testing::FakeApp app;
    for (const char* name : {"vorn://local-source-changed", "a_b-c/d:e", "X9"}) {
        EXPECT_TRUE(emit_page_event(app.handle(), name, "{}").has_value()) << name;
    }
    // Empty names, spaces, dots, quotes, control characters and non-ASCII letters are refused, so
    // only the three names above reach the recorded events.
    for (const char* name : {"", "with space", "a.b", "quote\"", "new\nline", "é"}) {
        EXPECT_FALSE(emit_page_event(app.handle(), name, "{}").has_value()) << name;
    }
    const auto events = app.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "vorn://local-source-changed");
    // No webview label was given, so the event is recorded without a target webview.
    EXPECT_FALSE(events[0].webview.has_value());
    EXPECT_EQ(events[0].payload_json, "{}");
}

}  // namespace
}  // namespace vorn::webshell
