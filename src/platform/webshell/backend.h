#pragma once
// What a shell backend gives the running application: the one seam between the portable shell
// and a platform. The GTK shell (shell_gtk.cpp) implements it, and so does the test backend
// (tests/support/fake_app.h). A new service of the shell becomes a member here; a new service of
// the operating system gets a portable header with its backend file beside it instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/dialogs/dialogs.h"

namespace vorn::webshell {

class ShellBackend {
  public:
    virtual ~ShellBackend() = default;

    // Hands an event (its name already checked) to the pages: to one web view's listeners, or to
    // every page's when `webview` is empty. Any thread.
    virtual void deliver_event(std::optional<std::string> webview, std::string name,
                               std::string payload_json) = 0;

    // The native dialogs (platform/dialogs), modal to the main window. UI thread only; each blocks
    // until it closes while the UI loop goes on.
    virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;
    virtual bool confirm_yes_no(std::string_view title, std::string_view text,
                                dialogs::MessageLevel level) = 0;

    // Starts a program that nothing waits for (argv[0] looked up on PATH). Any thread.
    virtual Result<void> launch_detached(const std::vector<std::string>& argv) = 0;
    // Cleans up and runs the executable anew in place of this process; comes back only with the
    // reason it could not. Any thread.
    virtual Result<void> restart() = 0;

    // Where the per-user configuration folders are: $XDG_CONFIG_HOME, else ~/.config.
    virtual Result<std::filesystem::path> config_root() const = 0;
    // The running program's executable file, the one an update replaces.
    virtual Result<std::filesystem::path> executable() const = 0;
    // Certificates (PEM) that the updater trusts beside the system's store; none in a product
    // build.
    virtual Result<std::optional<std::string>> extra_update_certificates() const = 0;
};

}  // namespace vorn::webshell
