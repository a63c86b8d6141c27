// The program of the window benchmarks: the shell assembled as the program assembles it, with
// its dispatcher, one window "main" on http://localhost:<port>/ whose page may list, read and
// write spreadsheets, the workspace folder set and the confirmation box answered Yes at once.
//
// usage: bench_window_app --folder DIR --port N
//            the window on http://localhost:N/
//        bench_window_app --folder DIR --write-answer NAME PATH
//            write the JSON text of the read answer of NAME (the command's answer as one text,
//            unpacked) to PATH and exit

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/url/url.h"
#include "commands/dispatch.h"
#include "config/permissions.h"
#include "platform/process/process.h"
#include "platform/webshell/app_core.h"
#include "platform/webshell/builder.h"
#include "platform/webshell/catalogue.h"
#include "workspace/connector_state.h"
#include "workspace/read_write.h"

namespace {

using namespace vorn;

// Parses the arguments, points a shared ConnectorState at the canonical workspace folder, then
// runs in one of two modes. With --write-answer it writes the JSON text of one read answer to a
// file and exits 0 without building a shell. Otherwise it builds the shell with that state, a
// setup hook that wraps the backend in AnswerYes, and the command dispatcher, then runs the event
// loop. Whether run_shell succeeds or fails, the process ends through stop with exit code 1.
constexpr std::string_view USAGE =
    "usage: bench_window_app --folder DIR (--port N | --write-answer NAME PATH)";

// The GTK shell's backend, but the Yes/No box answers Yes without being shown.
class AnswerYes final : public webshell::ShellBackend {
  public:
    // Takes ownership of the backend it replaces; every override except confirm_yes_no forwards to
    // it unchanged.
    explicit AnswerYes(std::shared_ptr<ShellBackend> shell) : m_shell(std::move(shell)) {}

    void deliver_event(std::optional<std::string> webview, std::string name,
                       std::string payload_json) override {
        m_shell->deliver_event(std::move(webview), std::move(name), std::move(payload_json));
    }
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
        return m_shell->pick_folder(title);
    }
    // Ignores the title, message and level and never reaches the wrapped backend, so a
    // confirmation never shows a dialog and is always answered Yes.
    bool confirm_yes_no(std::string_view, std::string_view, dialogs::MessageLevel) override {
        return true;
    }
    Result<void> launch_detached(const std::vector<std::string>& argv) override {
        return m_shell->launch_detached(argv);
    }
    Result<void> restart() override { return m_shell->restart(); }
    Result<std::filesystem::path> config_root() const override { return m_shell->config_root(); }
    Result<std::filesystem::path> executable() const override { return m_shell->executable(); }
    Result<std::optional<std::string>> extra_update_certificates() const override {
        return m_shell->extra_update_certificates();
    }

  private:
    std::shared_ptr<ShellBackend> m_shell;
};

// Prints the report with the program prefix and exits with code 1; being noreturn, it can end a
// branch that would otherwise need a value.
[[noreturn]] void stop(const std::string& report) {
    process::write_error_line("bench_window_app: " + report);
    process::exit_process(1);
}

// The whole text must be digits: "80x" fails because parsing stops before its end, and "0" or
// "70000" fail the range check. Since 0 is never accepted, main can use 0 to mean "no --port
// given".
int parse_port(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
        stop("`" + std::string(text) + "` is not a port from 1 to 65535");
    }
    return value;
}

// Builds the same window and package shape as bench_window_context, but with fixed names and with
// the three spreadsheet permissions listed inline beside the shell defaults.
Result<webshell::AppContext> window_context(int port) {
    const std::string origin = "http://localhost:" + std::to_string(port);
    const url::Url page = VORN_TRY(url::parse_url(origin + "/"));

    webshell::AppContext context;
    webshell::AppConfig& config = context.config;
    config.product_name = "Vorn benchmark window";
    config.version = "0.0.1";
    config.identifier = "id.tarsel.ai.benchwindow";
    config.global_page_interface = true;
    webshell::WindowConfig window;
    window.label = "main";
    window.url = page.href();
    window.title = config.product_name;
    window.width = 1024;
    window.height = 768;
    config.windows.push_back(std::move(window));
    context.package = {config.product_name, VORN_TRY(semver::parse_semver(config.version)),
                       "Vorn Tools", "window benchmark", "vorn-bench-window"};

    config::Capability capability{
        .identifier = "bench-window",
        .windows = {"main"},
        .remote_urls = {origin + "/*"},
        .permissions = {"allow-list-local-spreadsheets", "allow-read-local-spreadsheet",
                        "allow-write-local-spreadsheet",
                        std::string(webshell::SHELL_DEFAULT_PERMISSIONS)}};
    auto manifests = config::build_permission_manifests();
    auto grants = VORN_TRY(config::resolve_capability(capability, manifests));
    context.authority = webshell::build_command_authority(std::move(manifests), std::move(grants));
    context.page_scripts = webshell::shell_api_scripts();
    return context;
}

void write_read_answer(const std::string& name, workspace::ConnectorState& state,
                       const std::string& path) {
    // A failed read stops the process before the output file is opened, so no file is created.
    auto read = workspace::read_local_spreadsheet(name, state);
    if (!read) {
        stop(read.error());
    }
    // The read result becomes the command's answer and then one whole JSON text, which is what the
    // page would receive.
    const std::string text = webshell::answer_text(commands::answer_of(std::move(read)));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // Failing to open, a short write or a failing close all stop the process with the path in the
    // report.
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
        std::fclose(file) != 0) {
        stop("cannot write " + path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string folder;
    std::string answer_name;
    std::string answer_path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Each option checks that its values exist before taking them, so a trailing option
        // without a value gets the usage message; a repeated option keeps its last value.
        if (arg == "--port" && i + 1 < argc) {
            port = parse_port(argv[++i]);
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (arg == "--write-answer" && i + 2 < argc) {
            answer_name = argv[++i];
            answer_path = argv[++i];
        } else {
            stop(std::string(USAGE));
        }
    }
    // Requires exactly one mode: with both --port and --write-answer the comparison is false ==
    // false, and with neither it is true == true, so both cases stop.
    if (folder.empty() || (port == 0) == answer_path.empty()) {
        stop(std::string(USAGE));
    }
    // Shared, because the shell keeps the state for the commands it dispatches.
    auto state = std::make_shared<workspace::ConnectorState>();
    *state->workspace.lock() = std::filesystem::canonical(folder);
    if (!answer_path.empty()) {
        write_read_answer(answer_name, *state, answer_path);
        return 0;
    }

    auto context = window_context(port);
    if (!context) {
        stop(context.error());
    }
    webshell::ShellBuilder builder = webshell::new_shell_builder();
    // Registers the same state that the file mode would have used, before the shell runs.
    webshell::manage_state(builder, state);
    // The write's Yes/No box answers Yes at once; everything else is the GTK shell's.
    webshell::set_setup_hook(builder, [](webshell::AppHandle& app) -> Result<void> {
        auto& backend = app.core()->backend;
        // The old backend is moved into the wrapper, so the wrapper becomes its only holder
        // through this slot.
        backend = std::make_shared<AnswerYes>(std::move(backend));
        return {};
    });
    webshell::set_command_handler(builder, commands::dispatch_command);
    // run_shell returns only when the event loop ends, so even a success ends with an error exit.
    const auto ran = webshell::run_shell(std::move(builder), std::move(*context));
    stop(ran ? std::string("the event loop ended") : ran.error());
}
