#include "config/app_config.h"

#include <algorithm>

#include "base/json/record_writer.h"
#include "base/url/url.h"
#include "config/permissions.h"
#include "config/window_icon.h"
#include "platform/webshell/catalogue.h"
#include "updater/settings.h"

namespace vorn::config {

BuildSettings compiled_build_settings() {
    return {build::SERVICE_HOST, build::UPDATER_PUBKEY, build::DEV_URL};
}

// Blanks become hyphens, so with version 1.2.3 the agent is "Vorn-AI-Desktop/1.2.3".
std::string window_user_agent() {
    std::string agent(PRODUCT_NAME);
    std::replace(agent.begin(), agent.end(), ' ', '-');
    return agent.append("/").append(APP_VERSION);
}

std::string service_origin(const BuildSettings& settings) {
    return "https://" + settings.service_host;
}

std::string main_page_url(const BuildSettings& settings) {
    return service_origin(settings) + "/chat";
}

// The doubled-brace placeholders are left as literal text here.
std::string update_endpoint_template(const BuildSettings& settings) {
    return service_origin(settings) +
           "/api/desktop/"
           "update?target={{target}}&arch={{arch}}&current_version={{current_version}}";
}

UpdaterSettings updater_settings(const BuildSettings& settings) {
    return {{update_endpoint_template(settings)},
            settings.updater_public_key,
            std::string(updater::INSTALL_MODE_PASSIVE)};
}

Result<webshell::AppContext> build_app_context(webshell::AssetTable assets,
                                               const BuildSettings& settings) {
    webshell::AppContext context;
    webshell::AppConfig& config = context.config;
    config.product_name = PRODUCT_NAME;
    config.version = APP_VERSION;
    config.identifier = APP_IDENTIFIER;

    // A development build loads its development page instead; nothing else changes.
    const std::string page = settings.dev_url.empty() ? main_page_url(settings) : settings.dev_url;
    // A development address must parse too. A failure quotes the address, and the window gets the
    // parsed URL's serialized href rather than the raw text.
    auto page_url = url::parse_url(page);
    if (!page_url) {
        return fail("invalid main page address `" + page + "`: " + page_url.error());
    }
    webshell::WindowConfig window;
    window.label = webshell::MAIN_WINDOW_LABEL;
    window.url = page_url->href();
    window.user_agent = window_user_agent();
    window.title = PRODUCT_NAME;
    window.width = MAIN_WINDOW_WIDTH;
    window.height = MAIN_WINDOW_HEIGHT;
    window.min_width = MAIN_WINDOW_MIN_WIDTH;
    window.min_height = MAIN_WINDOW_MIN_HEIGHT;
    window.center = true;
    config.windows.push_back(std::move(window));

    config.security.capabilities = {std::string(MAIN_CAPABILITY_ID)};
    config.bundle.icons = {std::string(BUNDLE_ICON)};
    config.global_page_interface = true;
    config.plugin_settings.emplace(webshell::UPDATER_PLUGIN_NAME,
                                   json::to_json(updater_settings(settings)));

    context.assets = std::move(assets);
    context.assets.setup();

    // An APP_VERSION that does not parse as a semantic version fails the whole context.
    context.package = {std::string(PRODUCT_NAME), VORN_TRY(semver::parse_semver(APP_VERSION)),
                       std::string(PACKAGE_AUTHORS), std::string(PACKAGE_DESCRIPTION),
                       std::string(PACKAGE_NAME)};

    // Fails when an origin pattern built from the settings does not parse.
    context.authority = VORN_TRY(build_authority(settings));
    context.default_window_icon = default_window_icon();
    context.page_scripts = webshell::shell_api_scripts();
    return context;
}

Result<webshell::AppContext> generate_app_context(webshell::AssetTable assets) {
    return build_app_context(std::move(assets), compiled_build_settings());
}

}  // namespace vorn::config
