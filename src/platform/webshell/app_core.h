#pragma once
// What an AppHandle refers to: the shell's per-application record. The GTK backend fills it in
// run_shell; tests fill it through platform/testing. Nothing in it needs GTK.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/dialogs/dialogs.h"
#include "platform/webshell/app_context.h"
#include "platform/webshell/app_handle.h"
#include "platform/webshell/builder.h"
#include "platform/webshell/shell_window.h"

namespace vorn::webshell {

// Which event names each web view listens to, by the page's handler ids. Any thread.
class EventListeners {
  public:
    void listen(const std::string& webview, const std::string& event, std::uint64_t handler);
    void unlisten(const std::string& webview, const std::string& event, std::uint64_t handler);
    bool listens(const std::string& webview, const std::string& event) const;
    // A new document in the web view starts with no listeners.
    void forget_webview(const std::string& webview);

  private:
    mutable std::mutex m_lock;
    std::map<std::string, std::map<std::string, std::set<std::uint64_t>>> m_by_webview;
};

// Checks an event name: letters, digits, '-', '/', ':' and '_' only, and not empty.
Result<void> check_event_name(std::string_view name);

namespace detail {

struct AppCore {
    AppConfig config;
    PackageInfo package;
    // Replaces the per-user configuration root ($XDG_CONFIG_HOME or ~/.config); for tests.
    std::optional<std::filesystem::path> config_root_override;
    std::vector<ManagedState> states;
    // Replaces the path of the running executable that the updater replaces; for tests.
    std::optional<std::filesystem::path> executable_override;
    // One more certificate (PEM) that the updater's requests trust; for tests.
    std::optional<std::string> updater_extra_ca_pem;

    // Hands an event (name already checked) to the pages: to one web view's listeners, or to
    // every page's when `webview` is empty. Any thread.
    std::function<void(std::optional<std::string> webview, std::string name,
                       std::string payload_json)>
        deliver_event;
    // Runs a task on the UI thread, at once when already there. Any thread.
    std::function<void(std::function<void()>)> post_to_ui;
    // The shell's clean-up before the process ends or is replaced. Any thread.
    std::function<void()> cleanup_before_exit;
    // Cleans up and runs the executable anew in place of this process; gives only a failure.
    // Any thread.
    std::function<Result<void>()> restart;
    // Starts a program that the shell does not wait for (argv[0] looked up on PATH).
    std::function<Result<void>(const std::vector<std::string>& argv)> launch_detached;
    // The native dialogs (platform/dialogs); UI thread only, each blocks until it closes.
    std::function<std::optional<std::filesystem::path>(std::string_view title)> pick_folder;
    std::function<bool(std::string_view title, std::string_view text, dialogs::MessageLevel)>
        confirm_yes_no;

    // The shell's windows in creation order. UI thread only.
    std::vector<std::shared_ptr<ShellWindow>> windows;
    EventListeners listeners;
};

}  // namespace detail
}  // namespace vorn::webshell
