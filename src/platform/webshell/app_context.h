#pragma once
// What the program hands the shell at start: its whole compiled-in configuration.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/semver/semver.h"
#include "platform/webshell/authority.h"

namespace vorn::webshell {

// The main window's label: dialogs are modal to the main window, and its end is the
// application's end.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// One window the shell creates at start. Settings not listed keep the shell's defaults
// (resizable, maximizable, minimizable, closable, focused, visible, decorated).
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;  // an external http(s) address, already normalised by the URL parser
    std::string user_agent;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool resizable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool always_on_top = false;
    bool incognito = false;
    bool zoom_hotkeys = false;
};

struct SecurityConfig {
    std::vector<std::string> capabilities;  // capability identifiers, resolved into the authority
    std::optional<std::string> csp;
    bool asset_protocol = false;
};

struct BundleConfig {
    std::vector<std::string> icons;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BundleConfig bundle;
    bool global_page_interface = false;
    // plugin name -> its settings as compact JSON text (object keys in sorted order)
    std::map<std::string, std::string> plugin_settings;
};

struct PackageInfo {
    std::string name;
    semver::SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows from the top, 8 bits per channel
};

// Compiled-in page assets. The program has none; the shell answers every asset request as not
// found.
class AssetTable {
  public:
    void setup() {}
    std::optional<std::string_view> get(std::string_view /*path*/) const { return std::nullopt; }
    std::vector<std::string> list() const { return {}; }
    std::vector<std::string> csp_hashes() const { return {}; }
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    CommandAuthority authority;
    Icon default_window_icon;
    AssetTable assets;
    std::vector<std::string_view> page_scripts;  // added at document start, in this order
};

// The shell's page-side interface: core, link opener, updater (in that order).
std::vector<std::string_view> shell_api_scripts();

}  // namespace vorn::webshell
