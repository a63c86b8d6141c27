// The spreadsheet commands in the real window: the shell assembled as the program assembles it,
// with its dispatcher, one window on a loopback benchmark page, the workspace folder set and
// the confirmation box answered Yes at once.
//
// usage: bench_files_app --folder DIR [--port N]        the window on http://localhost:N/ (3188)
//        bench_files_app --folder DIR --write-answer NAME PATH
//            write the JSON text of the read answer of NAME to PATH and exit

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bench/common/bench_window.h"
#include "commands/dispatch.h"
#include "platform/process/process.h"
#include "platform/webshell/app_core.h"
#include "platform/webshell/builder.h"
#include "workspace/connector_state.h"
#include "workspace/read_write.h"

namespace {

constexpr int DEFAULT_PORT = 3188;

// The GTK shell's backend, but the Yes/No box answers Yes without being shown.
class AnswerYes final : public vorn::webshell::ShellBackend {
  public:
    explicit AnswerYes(std::shared_ptr<ShellBackend> shell) : m_shell(std::move(shell)) {}

    void deliver_event(std::optional<std::string> webview, std::string name,
                       std::string payload_json) override {
        m_shell->deliver_event(std::move(webview), std::move(name), std::move(payload_json));
    }
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
        return m_shell->pick_folder(title);
    }
    bool confirm_yes_no(std::string_view, std::string_view, vorn::dialogs::MessageLevel) override {
        return true;
    }
    vorn::Result<void> launch_detached(const std::vector<std::string>& argv) override {
        return m_shell->launch_detached(argv);
    }
    vorn::Result<void> restart() override { return m_shell->restart(); }
    vorn::Result<std::filesystem::path> config_root() const override {
        return m_shell->config_root();
    }
    vorn::Result<std::filesystem::path> executable() const override {
        return m_shell->executable();
    }
    vorn::Result<std::optional<std::string>> extra_update_certificates() const override {
        return m_shell->extra_update_certificates();
    }

  private:
    std::shared_ptr<ShellBackend> m_shell;
};

[[noreturn]] void stop(const std::string& report) {
    vorn::process::write_error_line("bench_files_app: " + report);
    vorn::process::exit_process(1);
}

vorn::webshell::AppContext make_context(int port) {
    auto context = vorn::bench::bench_window_context(
        {"files",
         port,
         {"allow-list-local-spreadsheets", "allow-read-local-spreadsheet",
          "allow-write-local-spreadsheet"}});
    if (!context) {
        stop(context.error());
    }
    return std::move(*context);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorn;
    int port = DEFAULT_PORT;
    std::string folder;
    std::string answer_name;
    std::string answer_path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            const std::string_view text = argv[++i];
            std::from_chars(text.data(), text.data() + text.size(), port);
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (arg == "--write-answer" && i + 2 < argc) {
            answer_name = argv[++i];
            answer_path = argv[++i];
        } else {
            stop("usage: bench_files_app --folder DIR [--port N | --write-answer NAME PATH]");
        }
    }
    if (folder.empty()) {
        stop("--folder is needed");
    }
    auto state = std::make_shared<workspace::ConnectorState>();
    *state->workspace.lock() = std::filesystem::canonical(folder);

    if (!answer_path.empty()) {
        auto read = workspace::read_local_spreadsheet(answer_name, *state);
        if (!read) {
            stop(read.error());
        }
        const std::string text = webshell::answer_text(commands::answer_of(std::move(read)));
        std::FILE* file = std::fopen(answer_path.c_str(), "wb");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
            std::fclose(file) != 0) {
            stop("cannot write " + answer_path);
        }
        return 0;
    }

    webshell::ShellBuilder builder = webshell::new_shell_builder();
    webshell::manage_state(builder, state);
    // The write's Yes/No box answers Yes at once; everything else is the GTK shell's.
    webshell::set_setup_hook(builder, [](webshell::AppHandle& app) -> Result<void> {
        auto& backend = app.core()->backend;
        backend = std::make_shared<AnswerYes>(std::move(backend));
        return {};
    });
    webshell::set_command_handler(builder, commands::dispatch_command);
    const auto ran = webshell::run_shell(std::move(builder), make_context(port));
    stop(ran ? std::string("the event loop ended") : ran.error());
}
