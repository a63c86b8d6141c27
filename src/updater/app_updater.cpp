/*
 * Assembles an updater for the running application: it finds the updater plugin's raw settings in
 * the app configuration, parses them, and adds the package version, executable path and extra CA
 * certificates before handing the config to make_updater.
 */
#include "updater/app_updater.h"

#include "platform/webshell/app_context.h"
#include "platform/webshell/catalogue.h"

namespace vorn::updater {

Result<Updater> build_updater(const webshell::AppHandle& app) {
    if (!app) {
        return fail("the application is not running");
    }
    const auto& settings = webshell::app_config(app).plugin_settings;
    const auto found = settings.find(std::string(webshell::UPDATER_PLUGIN_NAME));
    if (found == settings.end()) {
        return fail("the configuration has no settings for the updater");
    }
    UpdaterConfig config;
    // Each VORN_TRY returns its step's error at once, so later fields are never filled.
    config.settings = VORN_TRY(parse_plugin_settings(found->second));
    config.current_version = webshell::package_info(app).version;
    config.installer.executable = VORN_TRY(webshell::app_executable(app));
    config.extra_ca_pem = VORN_TRY(webshell::extra_update_certificates(app));
    return make_updater(std::move(config));
}

}  // namespace vorn::updater
