#pragma once
// The program's compiled-in configuration: identity, the one window, updater settings, grants.

#include <string>
#include <string_view>

#include "base/result.h"
#include "config/build_settings.h"
#include "platform/webshell/app_context.h"

namespace vorn::config {

inline constexpr std::string_view PRODUCT_NAME = "Vorn AI Desktop";
inline constexpr std::string_view APP_VERSION = build::APP_VERSION;
inline constexpr std::string_view APP_IDENTIFIER = "id.tarsel.ai.desktop";
inline constexpr int MAIN_WINDOW_WIDTH = 1380;
inline constexpr int MAIN_WINDOW_HEIGHT = 860;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 900;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 640;
inline constexpr std::string_view PACKAGE_AUTHORS = "Vorn Tools";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Vorn AI Desktop connector";
inline constexpr std::string_view PACKAGE_NAME = "vorn-ai-desktop";
inline constexpr std::string_view BUNDLE_ICON = "icons/icon.ico";

// The settings a build chooses (CMake cache variables, see build_settings.h) that the
// application context is built from; tests hand in others. The Google sign-in host is not one:
// only the sign-in checks read it, as GOOGLE_OAUTH_HOST.
struct BuildSettings {
    std::string service_host;
    std::string updater_public_key;
    std::string dev_url;  // empty in a release build
};
BuildSettings compiled_build_settings();

// The product name with hyphens for blanks, a slash and APP_VERSION.
std::string window_user_agent();

// "https://" + the service host: the main page, the update endpoint and the grant of the
// service origin are all built from it.
std::string service_origin(const BuildSettings& settings);
// SERVICE_ORIGIN + "/chat"
std::string main_page_url(const BuildSettings& settings);
// SERVICE_ORIGIN + "/api/desktop/update?target={{target}}&arch={{arch}}&current_version=..."
std::string update_endpoint_template(const BuildSettings& settings);

inline constexpr std::string_view UPDATER_PUBLIC_KEY = build::UPDATER_PUBKEY;
// The host of Google's sign-in pages, as the navigation guard and the capture check it.
inline constexpr std::string_view GOOGLE_OAUTH_HOST = build::GOOGLE_OAUTH_HOST;

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string windows_install_mode;
};
UpdaterSettings updater_settings(const BuildSettings& settings);
// The members of the settings' JSON object (base/json/record_writer.h), keys in sorted order.
template <class Fields>
void write_fields(Fields& out, const UpdaterSettings& settings) {
    out.text_array("endpoints", settings.endpoints);
    out.text("pubkey", settings.pubkey);
    out.object("windows",
               [&](auto& windows) { windows.text("installMode", settings.windows_install_mode); });
}

// The whole application context, from constants alone (tests hand in other settings). Its only
// failure is a constant that does not parse (an address, the version, a grant pattern).
Result<webshell::AppContext> build_app_context(
    webshell::AssetTable assets, const BuildSettings& settings = compiled_build_settings());
// The configuration thread's entry: build_app_context with the compiled-in settings, kept
// apart as the named entry that the start-up calls.
Result<webshell::AppContext> generate_app_context(webshell::AssetTable assets);

}  // namespace vorn::config
