/*
 * Implements FakeApp by placing a Backend, a recording ShellBackend, into a fresh AppCore whose
 * handle tests pass to the code under test. Backend stores events, launches, restarts and dialogs
 * under one mutex, and FakeApp's getters and setters take that same mutex, so a test can read
 * copies or script answers while other threads use the backend. Dialog answers are taken in FIFO
 * order from queues that the script_* methods fill before the dialog is shown. make_call builds a
 * CommandCall whose responder settles a shared RecordedAnswer from whatever thread answers.
 */
#include "support/fake_app.h"

#include "platform/webshell/app_core.h"

namespace vorn::testing {

// The webshell backend seen by the code under test; FakeApp reaches into its public fields, always
// under `lock`.
class FakeApp::Backend final : public webshell::ShellBackend {
  public:
    explicit Backend(std::filesystem::path config_root) : m_config_root(std::move(config_root)) {}

    // Set when the Backend is built inside FakeApp's constructor, so the thread that creates the
    // FakeApp is the one counted as the UI thread.
    std::thread::id ui_thread = std::this_thread::get_id();
    // Guards every field of this class except the const m_config_root, including the fields
    // FakeApp writes directly.
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<RecordedEvent> events;
    std::vector<std::vector<std::string>> launches;
    std::optional<std::string> launch_error;
    std::vector<RecordedDialog> dialogs;
    // Each entry is a scripted answer plus an optional step that runs while the dialog is open;
    // the front entry is used first.
    std::deque<std::pair<std::optional<std::filesystem::path>, std::function<void()>>> folders;
    std::deque<std::pair<bool, std::function<void()>>> answers;
    std::optional<std::filesystem::path> executable_file;
    std::optional<std::string> certificate;
    int restarts = 0;
    // Returned unchanged by every restart until set_restart_result replaces it.
    Result<void> restart_result;

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }

    void deliver_event(std::optional<std::string> webview, std::string name,
                       std::string payload_json) override {
        {
            std::lock_guard guard(lock);
            events.push_back({std::move(webview), std::move(name), std::move(payload_json)});
        }
        // Notified after the guard is released, so a test woken in wait_events can take the lock
        // at once.
        changed.notify_all();
    }

    std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
        RecordedDialog dialog{.kind = RecordedDialog::Kind::Folder, .title = std::string(title)};
        // An empty path is the cancelled answer when no folder choice is queued.
        return show(std::move(dialog), folders, std::optional<std::filesystem::path>());
    }

    bool confirm_yes_no(std::string_view title, std::string_view text,
                        dialogs::MessageLevel level) override {
        RecordedDialog dialog{.kind = RecordedDialog::Kind::YesNo,
                              .title = std::string(title),
                              .text = std::string(text),
                              .level = level};
        // With nothing queued the answer is false, i.e. No.
        return show(std::move(dialog), answers, false);
    }

    Result<void> launch_detached(const std::vector<std::string>& argv) override {
        std::lock_guard guard(lock);
        // Checked before recording, so a failed launch never appears in launches().
        if (launch_error) {
            return fail(*launch_error);
        }
        launches.push_back(argv);
        return {};
    }

    Result<void> restart() override {
        std::lock_guard guard(lock);
        // Counted even when restart_result holds a failure.
        ++restarts;
        return restart_result;
    }

    // No lock needed: the path is const and set at construction.
    Result<std::filesystem::path> config_root() const override { return m_config_root; }

    Result<std::filesystem::path> executable() const override {
        std::lock_guard guard(lock);
        if (!executable_file) {
            return fail("the test backend has no executable of its own");
        }
        return *executable_file;
    }

    Result<std::optional<std::string>> extra_update_certificates() const override {
        std::lock_guard guard(lock);
        return certificate;
    }

  private:
    // Records the dialog and gives its scripted answer (taken from `queue`), running its
    // `during` step outside the lock.
    template <class Answer>
    Answer show(RecordedDialog dialog, std::deque<std::pair<Answer, std::function<void()>>>& queue,
                Answer cancelled) {
        // Starts as the cancelled answer with no step, and is replaced only when the queue holds
        // an entry.
        std::pair<Answer, std::function<void()>> next{cancelled, {}};
        {
            std::lock_guard guard(lock);
            // Evaluated on the thread that shows the dialog, before anything else is recorded.
            dialog.on_ui_thread = on_ui_thread();
            dialogs.push_back(std::move(dialog));
            if (!queue.empty()) {
                next = std::move(queue.front());
                queue.pop_front();
            }
        }
        // Runs after the guard is released, so the step may call FakeApp methods that lock the
        // same non-recursive mutex without deadlocking.
        if (next.second) {
            next.second();
        }
        return next.first;
    }

    const std::filesystem::path m_config_root;
};

bool RecordedAnswer::wait(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock);
    // The predicate also covers a response set before waiting began, and it guards against
    // spurious wake-ups.
    return settled.wait_for(guard, timeout, [this] { return response.has_value(); });
}

// m_root is declared before m_backend in the class, so the temporary folder already exists when
// its path is passed here.
FakeApp::FakeApp(std::string identifier) : m_backend(std::make_shared<Backend>(m_root.root())) {
    auto core = std::make_shared<webshell::detail::AppCore>();
    core->config.identifier = std::move(identifier);
    core->config.product_name = "Vorn Test";
    core->config.version = "0.0.1";
    core->backend = m_backend;
    m_handle = webshell::AppHandle(std::move(core));
}

FakeApp::~FakeApp() = default;

webshell::AppConfig& FakeApp::config() {
    return m_handle.core()->config;
}

webshell::PackageInfo& FakeApp::package() {
    return m_handle.core()->package;
}

void FakeApp::set_executable(std::filesystem::path executable) {
    std::lock_guard guard(m_backend->lock);
    m_backend->executable_file = std::move(executable);
}

void FakeApp::trust_update_certificate(std::string pem) {
    std::lock_guard guard(m_backend->lock);
    m_backend->certificate = std::move(pem);
}

int FakeApp::restarts() const {
    std::lock_guard guard(m_backend->lock);
    return m_backend->restarts;
}

void FakeApp::set_restart_result(Result<void> result) {
    std::lock_guard guard(m_backend->lock);
    m_backend->restart_result = std::move(result);
}

std::pair<webshell::CommandCall, std::shared_ptr<RecordedAnswer>> FakeApp::make_call(
    std::string command, std::string json_arguments) {
    // Shared with the responder lambda, so the answer stays alive however long the call is kept.
    auto answer = std::make_shared<RecordedAnswer>();
    webshell::CommandCall call;
    call.command = std::move(command);
    call.arguments = {webshell::InvokePayload::Kind::Json, std::move(json_arguments)};
    call.app = m_handle;
    call.window_label = "main";
    call.webview_label = "main";
    call.responder =
        webshell::new_responder(call.command, [answer](webshell::InvokeResponse response) {
            {
                std::lock_guard guard(answer->lock);
                // Counts every settlement, so a test can see whether a call was answered more than
                // once.
                ++answer->settle_count;
                // Tests read the whole text, byte arrays written in.
                response.json_text = webshell::answer_text(std::move(response));
                response.byte_arrays.clear();
                answer->response = std::move(response);
            }
            // Notified after unlocking, as in deliver_event.
            answer->settled.notify_all();
        });
    return {std::move(call), std::move(answer)};
}

std::vector<RecordedEvent> FakeApp::events() const {
    std::lock_guard guard(m_backend->lock);
    // Returns a copy taken under the lock, so the caller can read it while recording goes on.
    return m_backend->events;
}

bool FakeApp::wait_events(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_backend->lock);
    // Compares with at least `count`, so events recorded before the wait began count toward it.
    return m_backend->changed.wait_for(guard, timeout,
                                       [&] { return m_backend->events.size() >= count; });
}

std::vector<std::vector<std::string>> FakeApp::launches() const {
    std::lock_guard guard(m_backend->lock);
    return m_backend->launches;
}

void FakeApp::fail_launches(std::optional<std::string> error) {
    std::lock_guard guard(m_backend->lock);
    m_backend->launch_error = std::move(error);
}

void FakeApp::add_window(std::shared_ptr<webshell::ShellWindow> window) {
    // Writes to the core, not to the backend, so the backend lock is not taken.
    m_handle.core()->windows.push_back(std::move(window));
}

void FakeApp::script_folder_choice(std::optional<std::filesystem::path> folder,
                                   std::function<void()> during) {
    std::lock_guard guard(m_backend->lock);
    // Appended behind any earlier entries; the next folder dialog takes the oldest one.
    m_backend->folders.emplace_back(std::move(folder), std::move(during));
}

void FakeApp::script_yes_no(bool yes, std::function<void()> during) {
    std::lock_guard guard(m_backend->lock);
    m_backend->answers.emplace_back(yes, std::move(during));
}

std::vector<RecordedDialog> FakeApp::dialogs() const {
    std::lock_guard guard(m_backend->lock);
    return m_backend->dialogs;
}

void FakeApp::add_state(std::type_index type, std::shared_ptr<void> value) {
    // Stored keyed by the type_index that manage derives from T.
    m_handle.core()->states.push_back({type, std::move(value)});
}

}  // namespace vorn::testing
