#pragma once
// A shell application without GTK for tests: a temporary configuration folder, recorded events and
// launches, managed state, inline UI posting, and calls whose answers can be inspected.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/webshell/app_handle.h"
#include "platform/webshell/command_call.h"
#include "platform/webshell/shell_window.h"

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

class FakeApp {
  public:
    explicit FakeApp(std::string identifier = "id.vorn.test");
    ~FakeApp();
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    webshell::AppHandle handle() const { return m_handle; }
    // The root that replaces $XDG_CONFIG_HOME; app_config_dir gives it joined with the identifier.
    const std::filesystem::path& config_root() const { return m_root; }

    template <class T>
    void manage(std::shared_ptr<T> value);

    // A call of `command` with `json_arguments` as its JSON text, from window and web view
    // "main"; the answer records how it was settled.
    std::pair<webshell::CommandCall, std::shared_ptr<RecordedAnswer>> make_call(
        std::string command, std::string json_arguments = "{}");

    std::vector<RecordedEvent> events() const;
    // Every argument vector handed to the detached-process launcher.
    std::vector<std::vector<std::string>> launches() const;
    // Makes later launches fail with `error` (nothing: succeed again).
    void fail_launches(std::optional<std::string> error);
    void add_window(std::shared_ptr<webshell::ShellWindow> window);

  private:
    void add_state(std::type_index type, std::shared_ptr<void> value);

    std::filesystem::path m_root;
    webshell::AppHandle m_handle;
    struct Records;
    std::shared_ptr<Records> m_records;
};

template <class T>
void FakeApp::manage(std::shared_ptr<T> value) {
    add_state(std::type_index(typeid(T)), std::move(value));
}

}  // namespace vorn::testing
