/*
 * Checks how shell plugins and the shell builder are put together. build_shell_plugin refuses the
 * names of the shell's built-in plugins, and manage_state keeps one state per type. A fresh
 * builder starts with hooks that do nothing and keeps plugins in the order they were added.
 */
#include "platform/webshell/builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vorn::webshell {
namespace {

TEST(Builder, OnlyTheShellsOwnPluginNamesAreRefused) {
    for (const char* name : {"core", "app", "event", "opener", "updater", "webview", "window"}) {
        const auto built = build_shell_plugin(new_shell_plugin(name));
        ASSERT_FALSE(built.has_value()) << name;
        // The refusal text must name the plugin, so the caller can tell which name clashed.
        EXPECT_NE(built.error().find(name), std::string::npos) << built.error();
    }
    // Matching is exact and case-sensitive: a capitalised or suffixed name, or even the empty
    // name, is accepted.
    for (const char* name : {"external-oauth-guard", "Opener", "core2", ""}) {
        auto builder = new_shell_plugin(name);
        set_navigation_hook(builder, [](const PageRef&, const url::Url&) { return false; });
        const auto built = build_shell_plugin(std::move(builder));
        ASSERT_TRUE(built.has_value()) << name;
        EXPECT_EQ(built->name, name);
        EXPECT_TRUE(built->navigation_hook);
    }
}

TEST(Builder, AManagedTypeIsRegisteredOnce) {
    struct State {
        int value = 0;
    };
    ShellBuilder builder = new_shell_builder();
    EXPECT_TRUE(manage_state(builder, std::make_shared<State>(State{1})));
    // A second State is refused even with a different value, and the first one stays, as the check
    // for value 1 below shows.
    EXPECT_FALSE(manage_state(builder, std::make_shared<State>(State{2})));
    // A different type is a separate slot, which brings the count to two.
    EXPECT_TRUE(manage_state(builder, std::make_shared<int>(3)));
    ASSERT_EQ(builder.states.size(), 2u);
    EXPECT_EQ(static_cast<State*>(builder.states[0].value.get())->value, 1);
}

TEST(Builder, DefaultsHandleNothingAndPluginsKeepTheirOrder) {
    ShellBuilder builder = new_shell_builder();
    AppHandle app;
    // The default setup hook succeeds, and the default command handler reports that it handled
    // nothing.
    EXPECT_TRUE(builder.setup_hook(app).has_value());
    EXPECT_FALSE(builder.command_handler(CommandCall{}));

    add_shell_plugin(builder, *build_shell_plugin(new_shell_plugin("external-oauth-guard")));
    add_shell_plugin(builder, init_opener_plugin(true));
    add_shell_plugin(builder, *build_shell_plugin(new_shell_plugin("third")));
    ASSERT_EQ(builder.plugins.size(), 3u);
    EXPECT_EQ(builder.plugins[0].name, "external-oauth-guard");
    EXPECT_EQ(builder.plugins[1].name, "opener");
    EXPECT_EQ(builder.plugins[1].page_scripts.size(), 1u);
    // Passing false to init_opener_plugin leaves out the page script that true adds.
    EXPECT_TRUE(init_opener_plugin(false).page_scripts.empty());
}

}  // namespace
}  // namespace vorn::webshell
