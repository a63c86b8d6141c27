#include "updater/app_updater.h"

#include <fstream>
#include <iterator>

#include "platform/process/process.h"
#include "platform/webshell/app_context.h"
#include "platform/webshell/app_core.h"

namespace vorn::updater {
namespace {

// A test build names one more trusted certificate for its own test server; a product build has
// none, and then nothing here changes what is trusted.
Result<std::optional<std::string>> extra_certificate(const webshell::detail::AppCore& core) {
    if (core.updater_extra_ca_pem) {
        return core.updater_extra_ca_pem;
    }
#ifdef VORN_UPDATER_TEST_CA_FILE
    std::ifstream in(VORN_UPDATER_TEST_CA_FILE, std::ios::binary);
    if (!in.is_open()) {
        return fail(std::string("the test certificate ") + VORN_UPDATER_TEST_CA_FILE +
                    " cannot be read");
    }
    return std::optional<std::string>(std::string(std::istreambuf_iterator<char>(in), {}));
#else
    return std::optional<std::string>();
#endif
}

}  // namespace

Result<Updater> build_updater(const webshell::AppHandle& app) {
    if (!app) {
        return fail("the application is not running");
    }
    const webshell::detail::AppCore& core = *app.core();
    const auto found = core.config.plugin_settings.find("updater");
    if (found == core.config.plugin_settings.end()) {
        return fail("the configuration has no settings for the updater");
    }
    UpdaterConfig config;
    config.settings = VORN_TRY(parse_plugin_settings(found->second));
    config.current_version = core.package.version;
    config.installer.executable = core.executable_override
                                      ? *core.executable_override
                                      : VORN_TRY(process::current_executable());
    config.installer.arguments = VORN_TRY(process::current_arguments());
    config.installer.install_mode = config.settings.install_mode;
    config.installer.before_exit = [app] { webshell::cleanup_before_exit(app); };
    config.extra_ca_pem = VORN_TRY(extra_certificate(core));
    return make_updater(std::move(config));
}

}  // namespace vorn::updater
