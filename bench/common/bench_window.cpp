#include "bench/common/bench_window.h"

#include "base/url/url.h"
#include "config/permissions.h"
#include "platform/webshell/catalogue.h"

namespace vorn::bench {

Result<webshell::AppContext> bench_window_context(const BenchWindow& bench) {
    const std::string origin = "http://localhost:" + std::to_string(bench.port);
    const url::Url page = VORN_TRY(url::parse_url(origin + "/"));

    webshell::AppContext context;
    webshell::AppConfig& config = context.config;
    config.product_name = "Vorn " + bench.name + " benchmark";
    config.version = "0.0.1";
    config.identifier = "id.tarsel.ai." + bench.name + "bench";
    config.global_page_interface = true;
    webshell::WindowConfig window;
    window.label = "main";
    window.url = page.href();
    window.title = config.product_name;
    window.width = 1024;
    window.height = 768;
    config.windows.push_back(std::move(window));
    // The package version is parsed from config.version, so the two cannot drift apart.
    context.package = {config.product_name, VORN_TRY(semver::parse_semver(config.version)),
                       "Vorn Tools", bench.name + " benchmark", "vorn-" + bench.name + "-bench"};

    config::Capability capability{.identifier = bench.name + "-bench",
                                  .windows = {"main"},
                                  .remote_urls = {origin + "/*"},
                                  .permissions = bench.permissions};
    // The shell's default set is appended after the caller's permissions, so a benchmark only
    // lists what it adds.
    capability.permissions.emplace_back(webshell::SHELL_DEFAULT_PERMISSIONS);
    auto manifests = config::build_permission_manifests();
    auto grants = VORN_TRY(config::resolve_capability(capability, manifests));
    context.authority = webshell::build_command_authority(std::move(manifests), std::move(grants));
    context.page_scripts = webshell::shell_api_scripts();
    return context;
}

}  // namespace vorn::bench
