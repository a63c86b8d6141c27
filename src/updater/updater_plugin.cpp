/*
 * Registers the updater plugin with an init that only validates its settings. The parsed result is
 * dropped, and a failure stops the shell's start with a text naming the plugin.
 */
#include "updater/updater_plugin.h"

#include <string>

#include "platform/webshell/catalogue.h"
#include "updater/settings.h"

namespace vorn::updater {
namespace {

Result<void> check_updater_settings(const webshell::AppConfig& config) {
    const auto found = config.plugin_settings.find(std::string(webshell::UPDATER_PLUGIN_NAME));
    // Having no entry under the plugin's name is an error too, not a reason to skip the check.
    if (found == config.plugin_settings.end()) {
        return fail("plugin updater: the configuration has no settings for it");
    }
    if (auto settings = parse_plugin_settings(found->second); !settings) {
        return fail("plugin updater: " + settings.error());
    }
    return {};
}

}  // namespace

webshell::Plugin init_updater_plugin() {
    webshell::Plugin plugin;
    plugin.name = std::string(webshell::UPDATER_PLUGIN_NAME);
    plugin.init = check_updater_settings;
    return plugin;
}

}  // namespace vorn::updater
