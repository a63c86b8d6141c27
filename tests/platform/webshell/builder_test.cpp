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
        EXPECT_NE(built.error().find(name), std::string::npos) << built.error();
    }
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
    EXPECT_FALSE(manage_state(builder, std::make_shared<State>(State{2})));
    EXPECT_TRUE(manage_state(builder, std::make_shared<int>(3)));
    ASSERT_EQ(builder.states.size(), 2u);
    EXPECT_EQ(static_cast<State*>(builder.states[0].value.get())->value, 1);
}

TEST(Builder, DefaultsHandleNothingAndPluginsKeepTheirOrder) {
    ShellBuilder builder = new_shell_builder();
    AppHandle app;
    EXPECT_TRUE(builder.setup_hook(app).has_value());
    EXPECT_FALSE(builder.command_handler(CommandCall{}));

    add_shell_plugin(builder, *build_shell_plugin(new_shell_plugin("external-oauth-guard")));
    add_shell_plugin(builder, init_opener_plugin(true));
    add_shell_plugin(builder, init_updater_plugin());
    ASSERT_EQ(builder.plugins.size(), 3u);
    EXPECT_EQ(builder.plugins[0].name, "external-oauth-guard");
    EXPECT_EQ(builder.plugins[1].name, "opener");
    EXPECT_EQ(builder.plugins[1].page_scripts.size(), 1u);
    EXPECT_TRUE(init_opener_plugin(false).page_scripts.empty());
}

TEST(Builder, TheUpdaterPluginNeedsUsableSettings) {
    const Plugin updater = init_updater_plugin();
    ASSERT_TRUE(updater.init);
    // base64 of a minisign public-key file.
    const std::string key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTlDMzlCQUUxREQ4QjY2NQpSV1JsdHRnZHJw"
        "dkRXVjJXT2pzZk9sWXZUdXNwdGJVV1VmM3pCSXR3Y0gvZG5oMS91ZkZpRUdCRQo=";
    const auto settings = [&](const std::string& endpoints, const std::string& pubkey,
                              const std::string& windows) {
        return R"({"endpoints":)" + endpoints + R"(,"pubkey":)" + pubkey + windows + "}";
    };
    const std::string mode = R"(,"windows":{"installMode":"passive"})";
    const struct {
        std::optional<std::string> settings;  // nothing: no entry
        bool accepted;
    } cases[] = {
        {settings(R"(["https://x/u"])", "\"" + key + "\"", mode), true},
        {std::nullopt, false},
        {"not json", false},
        {R"({"pubkey":")" + key + "\"" + mode + "}", false},
        {settings(R"("https://x/u")", "\"" + key + "\"", mode), false},
        {settings("[]", "\"" + key + "\"", mode), false},
        {settings(R"(["http://x/u"])", "\"" + key + "\"", mode), false},
        {settings(R"(["https://x/u","https://y/u"])", "\"" + key + "\"", mode), false},
        {settings(R"(["https://x/u"])", "7", mode), false},
        {settings(R"(["https://x/u"])", R"("")", mode), false},
        {settings(R"(["https://x/u"])", R"("a2V5")", mode), false},
        {settings(R"(["https://x/u"])", "\"" + key + "\"", ""), false},
    };
    for (const auto& c : cases) {
        AppConfig config;
        if (c.settings) {
            config.plugin_settings["updater"] = *c.settings;
        }
        const auto ready = updater.init(config);
        EXPECT_EQ(ready.has_value(), c.accepted) << c.settings.value_or("none");
        if (!ready) {
            EXPECT_TRUE(ready.error().starts_with("plugin updater: ")) << ready.error();
        }
    }
}

}  // namespace
}  // namespace vorn::webshell
