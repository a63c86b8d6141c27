#pragma once
// The test backend: a shell application without GTK for tests, with a temporary configuration
// folder, recorded events, launches and restarts, managed state, scripted dialogs, the
// executable and certificates an update uses, and calls whose answers can be inspected.
//
// The thread that creates a FakeApp is its UI thread: dialogs shown off it are recorded as such.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/dialogs/dialogs.h"
#include "platform/webshell/app_context.h"
#include "platform/webshell/app_handle.h"
#include "platform/webshell/command_call.h"
#include "platform/webshell/shell_window.h"
#include "support/temp_tree.h"

namespace vorn::testing {

// One event that reached the pages. `webview` is empty when it went to every page.
struct RecordedEvent {
    std::optional<std::string> webview;
    std::string name;
    std::string payload_json;
};

// The answer of a call made with FakeApp::make_call; settled from any thread.
struct RecordedAnswer {
    std::optional<webshell::InvokeResponse> response;
    int settle_count = 0;

    // Waits until the call is settled; false on time-out. Read `response` only after it.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::mutex lock;
    std::condition_variable settled;
};

// One dialog that was shown, with what it showed and whether that was on the UI thread.
struct RecordedDialog {
    enum class Kind { Folder, YesNo };
    Kind kind = Kind::Folder;
    std::string title;
    std::string text;
    dialogs::MessageLevel level = dialogs::MessageLevel::Info;
    bool on_ui_thread = true;
};

class FakeApp {
  public:
    explicit FakeApp(std::string identifier = "id.vorn.test");
    ~FakeApp();
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    webshell::AppHandle handle() const { return m_handle; }
    // The root that stands for $XDG_CONFIG_HOME; app_config_dir gives it joined with the
    // identifier.
    const std::filesystem::path& config_root() const { return m_root.root(); }
    // The application's configuration and package description, for a test to set up.
    webshell::AppConfig& config();
    webshell::PackageInfo& package();

    // The executable file an update replaces (by default none: building an updater fails), and
    // one more certificate (PEM) that the updater then trusts.
    void set_executable(std::filesystem::path executable);
    void trust_update_certificate(std::string pem);
    // How many restarts were asked for, and what each gives (by default success: the test's
    // shell comes back, where a real one never does).
    int restarts() const;
    void set_restart_result(Result<void> result);

    template <class T>
    void manage(std::shared_ptr<T> value);

    // A call of `command` with `json_arguments` as its JSON text, from window and web view
    // "main"; the answer records how it was settled.
    std::pair<webshell::CommandCall, std::shared_ptr<RecordedAnswer>> make_call(
        std::string command, std::string json_arguments = "{}");

    std::vector<RecordedEvent> events() const;
    // Waits until at least `count` events have been recorded; false on time-out.
    bool wait_events(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Every argument vector handed to the detached-process launcher.
    std::vector<std::vector<std::string>> launches() const;
    // Makes later launches fail with `error` (nothing: succeed again).
    void fail_launches(std::optional<std::string> error);
    void add_window(std::shared_ptr<webshell::ShellWindow> window);

    // The answers of the next dialogs, in order; a dialog with no scripted answer is
    // cancelled (no folder, or No). `during` runs while the dialog is "open", on its thread.
    void script_folder_choice(std::optional<std::filesystem::path> folder,
                              std::function<void()> during = {});
    void script_yes_no(bool yes, std::function<void()> during = {});
    std::vector<RecordedDialog> dialogs() const;

  private:
    void add_state(std::type_index type, std::shared_ptr<void> value);

    TempTree m_root{"vorn-fake-app"};
    class Backend;
    std::shared_ptr<Backend> m_backend;
    webshell::AppHandle m_handle;
};

template <class T>
void FakeApp::manage(std::shared_ptr<T> value) {
    add_state(std::type_index(typeid(T)), std::move(value));
}

}  // namespace vorn::testing
