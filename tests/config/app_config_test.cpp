/*
 * Tests the application context built from build settings: main window, package data, updater
 * plugin settings, window icon, and refusal of a constant that does not parse. release_settings
 * starts from the compiled settings and clears dev_url, so every test sees the release address
 * whatever the build set. base64_decode lets the key test check the shape of the updater public
 * key text.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::config {
namespace {

BuildSettings release_settings() {
    BuildSettings settings = compiled_build_settings();
    // With no development URL, the window address is built from the service host.
    settings.dev_url.clear();
    return settings;
}

// Standard base64: each character adds 6 bits to the buffer, and once 8 or more bits are pending
// the top 8 become a byte. For "TWE=", T (19) and W (22) give 12 bits and emit 77 ('M'), E adds 6
// more and emits 97 ('a'), then '=' stops. Only the low bits of the buffer are ever read, so its
// growth past 32 bits does not matter.
std::string base64_decode(std::string_view text) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

TEST(AppConfig, MainWindowSettings) {
    auto context = build_app_context({}, release_settings());
    ASSERT_TRUE(context) << context.error();
    const auto& config = context->config;
    EXPECT_EQ(config.product_name, "Vorn AI Desktop");
    EXPECT_EQ(config.version, "0.1.9");
    EXPECT_EQ(config.identifier, "id.tarsel.ai.desktop");
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& window = config.windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_TRUE(window.create);
    EXPECT_EQ(window.url, "https://" + std::string(build::SERVICE_HOST) + "/chat");
    EXPECT_EQ(window.user_agent, "Vorn-AI-Desktop/0.1.9");
    EXPECT_EQ(window.title, "Vorn AI Desktop");
    EXPECT_EQ(std::pair(window.width, window.height), std::pair(1380, 860));
    EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(900, 640));
    EXPECT_TRUE(window.center);
    EXPECT_TRUE(window.resizable);
    EXPECT_TRUE(window.decorations);
    EXPECT_FALSE(window.maximized);
    EXPECT_FALSE(window.fullscreen);
    EXPECT_TRUE(config.global_page_interface);
    EXPECT_EQ(config.security.capabilities, std::vector<std::string>{"main"});
    EXPECT_FALSE(config.security.csp.has_value());
    EXPECT_EQ(config.bundle.icons, std::vector<std::string>{"icons/icon.ico"});
    // The context carries three page scripts.
    EXPECT_EQ(context->page_scripts.size(), 3u);
}

TEST(AppConfig, DevelopmentUrlReplacesOnlyTheAddress) {
    BuildSettings settings = release_settings();
    settings.dev_url = "http://localhost:3000";
    auto dev = build_app_context({}, settings);
    auto release = build_app_context({}, release_settings());
    ASSERT_TRUE(dev && release);
    // A trailing slash is added to the development address, as a root path.
    EXPECT_EQ(dev->config.windows.front().url, "http://localhost:3000/");
    // Only the window address changes: the plugin settings and the number of granted keys equal
    // the release build's.
    EXPECT_EQ(dev->config.plugin_settings, release->config.plugin_settings);
    EXPECT_EQ(dev->authority.grants().allowed.size(), release->authority.grants().allowed.size());
}

// Keys come out sorted (endpoints, pubkey, windows) with no whitespace, and the {{target}},
// {{arch}} and {{current_version}} placeholders stay verbatim in the endpoint.
TEST(AppConfig, UpdaterSettingsAreCompactSortedJson) {
    auto context = build_app_context({}, release_settings());
    ASSERT_TRUE(context);
    const auto& plugins = context->config.plugin_settings;
    ASSERT_EQ(plugins.size(), 1u);
    ASSERT_EQ(plugins.begin()->first, "updater");
    const std::string origin = "https://" + std::string(build::SERVICE_HOST);
    EXPECT_EQ(plugins.begin()->second,
              "{\"endpoints\":[\"" + origin +
                  "/api/desktop/"
                  "update?target={{target}}&arch={{arch}}&current_version={{current_version}}"
                  "\"],\"pubkey\":\"" +
                  std::string(UPDATER_PUBLIC_KEY) +
                  "\",\"windows\":{\"installMode\":\"passive\"}}");
}

TEST(AppConfig, UpdaterPublicKeyIsABase64MinisignKeyText) {
    // 152 base64 characters decode to at most 114 bytes (152 / 4 * 3). Only the shape is checked:
    // a leading comment line, exactly two newlines, and a second line starting with "RW".
    ASSERT_EQ(UPDATER_PUBLIC_KEY.size(), 152u);
    const std::string text = base64_decode(UPDATER_PUBLIC_KEY);
    EXPECT_TRUE(text.starts_with("untrusted comment: ")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_TRUE(text.substr(text.find('\n') + 1).starts_with("RW"));  // Ed25519 key line
}

TEST(AppConfig, PackageInfo) {
    auto context = build_app_context({}, release_settings());
    ASSERT_TRUE(context);
    const auto& package = context->package;
    EXPECT_EQ(package.name, "Vorn AI Desktop");
    // The version parses equal to 0.1.9, prints back unchanged and has no prerelease part.
    EXPECT_EQ(package.version, *semver::parse_semver("0.1.9"));
    EXPECT_EQ(package.version.to_string(), "0.1.9");
    EXPECT_TRUE(package.version.pre.empty());
    EXPECT_EQ(package.authors, "Vorn Tools");
    EXPECT_EQ(package.description, "Vorn AI Desktop connector");
    EXPECT_EQ(package.package_name, "vorn-ai-desktop");
}

TEST(AppConfig, WindowIconIsOpaque32By32) {
    auto context = build_app_context({}, release_settings());
    ASSERT_TRUE(context);
    const auto& icon = context->default_window_icon;
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    // 32 * 32 pixels at 4 RGBA bytes each gives 4096 bytes.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Starting at index 3 and stepping by 4 visits the alpha byte of each pixel.
    for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
        ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
    }
    // Dark square in the middle of the mark's arms, light margin in the corner.
    EXPECT_LT(icon.rgba[(16 * 32 + 4) * 4], 40);
    // Index 0 is the red byte of the top-left pixel; the check above reads the red byte of row 16,
    // column 4, at (16*32+4)*4 = 2064.
    EXPECT_GT(icon.rgba[0], 230);
}

TEST(AppConfig, AConstantThatDoesNotParseStopsTheBuild) {
    BuildSettings settings = release_settings();
    // A space makes the host unparsable, and the error must quote the bad value.
    settings.service_host = "bad host";
    auto context = build_app_context({}, settings);
    ASSERT_FALSE(context);
    EXPECT_NE(context.error().find("bad host"), std::string::npos) << context.error();
}

}  // namespace
}  // namespace vorn::config
