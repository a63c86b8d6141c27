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
    // Nothing reads it: WebKitGTK binds no zoom keys of its own, so off is all there is.
    bool zoom_hotkeys = false;
};

// What the shell checks a call against is the authority of the context alone; these settings
// only record how it was declared, and nothing here reads them.
struct SecurityConfig {
    std::vector<std::string> capabilities;  // capability identifiers, resolved into the authority
    // A policy for pages the shell serves itself; it serves none (a window loads only http(s)).
    std::optional<std::string> csp;
    // The shell has no local-file protocol to switch on.
    bool asset_protocol = false;
};

// For packaging: the running shell gives its windows the context's default_window_icon, and
// nothing here reads the bundle's icon files.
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
    // Whether the context's page_scripts (the global window.__VORN__ interface) go into the pages.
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

// Compiled-in page assets. The program has none, and nothing here asks the table: a window
// loads only an http(s) address, so no request of a page reaches it.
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
    // Added at document start, in this order, when config.global_page_interface is on.
    std::vector<std::string_view> page_scripts;
};

// The shell's page-side interface: core, link opener, updater (in that order).
std::vector<std::string_view> shell_api_scripts();

}  // namespace vorn::webshell
