// Vorn AI Desktop: assembles the application on the shell and runs it.

#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "commands/dispatch.h"
#include "commands/startup_restore.h"
#include "config/app_config.h"
#include "oauth/handoff.h"
#include "platform/process/process.h"
#include "platform/threads/named_thread.h"
#include "platform/webshell/builder.h"
#include "updater/updater_plugin.h"
#include "workspace/connector_state.h"

namespace {

constexpr std::size_t CONFIG_THREAD_STACK_BYTES = 8 * 1024 * 1024;

// Writes the report as one error line and ends the process with the shell's startup failure code,
// so callers need no path after it.
[[noreturn]] void stop(const std::string& report) {
    vorn::process::write_error_line(report);
    vorn::process::exit_process(vorn::webshell::STARTUP_FAILURE_EXIT_CODE);
}

vorn::webshell::ShellBuilder assemble() {
    using namespace vorn;
    webshell::ShellBuilder builder = webshell::new_shell_builder();

    // The guard plugin's only hook sends Google sign-in navigations in the window to the browser.
    webshell::PluginBuilder guard =
        webshell::new_shell_plugin(std::string(oauth::OAUTH_GUARD_PLUGIN));
    webshell::set_navigation_hook(guard, oauth::guard_oauth_navigation);
    auto guard_plugin = webshell::build_shell_plugin(std::move(guard));
    if (!guard_plugin) {
        stop(guard_plugin.error());
    }
    webshell::add_shell_plugin(builder, std::move(*guard_plugin));
    webshell::add_shell_plugin(builder, webshell::init_opener_plugin(true));
    webshell::add_shell_plugin(builder, updater::init_updater_plugin());

    // A false return means a ConnectorState was already managed, and startup ends.
    if (!webshell::manage_state(builder, std::make_shared<workspace::ConnectorState>())) {
        stop("state already managed: ConnectorState");
    }
    webshell::set_setup_hook(builder, commands::restore_saved_workspace);
    webshell::set_command_handler(builder, commands::dispatch_command);
    return builder;
}

// Builds the configuration on a thread of its own; a constant that cannot be built stops here.
vorn::webshell::AppContext configure() {
    using namespace vorn;
    std::optional<webshell::AppContext> context;
    // The lambda fills context by reference, and context is read only after the join below.
    auto thread =
        threads::spawn_named_thread("configuration", CONFIG_THREAD_STACK_BYTES, [&context] {
            auto built = config::generate_app_context(webshell::AssetTable{});
            if (!built) {
                // source_location here reports this lambda's own file and line.
                const auto here = std::source_location::current();
                process::write_error_line("configuration failed at " +
                                          std::string(here.file_name()) + ":" +
                                          std::to_string(here.line()) + ": " + built.error());
                // Returning without emplacing leaves context empty, which the check after the join
                // turns into a stop.
                return;
            }
            context.emplace(std::move(*built));
        });
    if (!thread) {
        stop("unable to create thread with 8MiB stack: " + thread.error());
    }
    const auto joined = threads::join_thread(std::move(*thread));
    // A failed join and an empty context both end startup with the same message.
    if (!joined || !context) {
        stop(
            "error while running the application: failed to create the generated application "
            "context");
    }
    return std::move(*context);
}

}  // namespace

int main() {
    // The builder is assembled before the configuration thread runs, and both go to run_shell
    // together.
    vorn::webshell::ShellBuilder builder = assemble();
    vorn::webshell::AppContext context = configure();
    const auto ran = vorn::webshell::run_shell(std::move(builder), std::move(context));
    // stop runs whenever run_shell returns, so the process then exits with the startup failure
    // code, with the event loop's end or the shell's error as the text.
    stop("Vorn AI Desktop gagal dijalankan: " +
         (ran ? std::string("the event loop ended") : ran.error()));
}
