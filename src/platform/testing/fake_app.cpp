/*
 * Implements the test double. The constructor builds an AppCore whose hooks for UI posting, event
 * delivery, process launching and dialogs all write into one shared Records under its mutex, and
 * the accessors copy those records out. Each hook captures the shared_ptr to Records, so a hook
 * keeps working even if the AppCore outlives the FakeApp. Tasks posted from other threads wait in
 * a queue until run_ui_tasks or wait_ui_tasks runs them on the calling thread. Dialogs answer from
 * queues scripted beforehand, and the changed condition variable wakes waiters on new events and
 * new tasks.
 */
#include "platform/testing/fake_app.h"

#include <atomic>
#include <random>
#include <system_error>

#include "platform/webshell/app_core.h"

namespace vorn::testing {

struct FakeApp::Records {
    // Records is created in the FakeApp constructor, so this is the constructing thread; posts
    // made from it run inline.
    std::thread::id ui_thread = std::this_thread::get_id();
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<RecordedEvent> events;
    std::vector<std::vector<std::string>> launches;
    std::optional<std::string> launch_error;
    std::deque<std::function<void()>> ui_tasks;
    std::vector<RecordedDialog> dialogs;
    std::deque<std::pair<std::optional<std::filesystem::path>, std::function<void()>>> folders;
    std::deque<std::pair<bool, std::function<void()>>> answers;

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }

    // Records the dialog and gives its scripted answer (taken from `queue`), running its
    // `during` step outside the lock.
    template <class Answer>
    Answer show(RecordedDialog dialog, std::deque<std::pair<Answer, std::function<void()>>>& queue,
                Answer cancelled) {
        // With an empty queue the dialog answers `cancelled` and runs no step.
        std::pair<Answer, std::function<void()>> next{cancelled, {}};
        {
            std::lock_guard guard(lock);
            dialog.on_ui_thread = on_ui_thread();
            dialogs.push_back(std::move(dialog));
            if (!queue.empty()) {
                next = std::move(queue.front());
                queue.pop_front();
            }
        }
        // The step runs after the lock is released, so it can call back into FakeApp (script more
        // answers, read the records) without deadlocking on the non-recursive mutex.
        if (next.second) {
            next.second();
        }
        return next.first;
    }
};

namespace {

// Keeps creating directories under the system temporary folder until one is new: create_directory
// returns false when the name exists. The random seed and the counter keep names apart across
// processes and within this one, and any other failure throws.
std::filesystem::path make_temp_root() {
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("vorn-fake-app-" + std::to_string(seed()) + "-" +
                                 std::to_string(counter.fetch_add(1)));
        if (std::filesystem::create_directory(candidate)) {
            return candidate;
        }
    }
}

}  // namespace

bool RecordedAnswer::wait(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock);
    // Returns true as soon as a response is present, even if it was set before the wait began;
    // false means the timeout passed with none.
    return settled.wait_for(guard, timeout, [this] { return response.has_value(); });
}

FakeApp::FakeApp(std::string identifier)
    : m_root(make_temp_root()), m_records(std::make_shared<Records>()) {
    auto core = std::make_shared<webshell::detail::AppCore>();
    core->config.identifier = std::move(identifier);
    core->config.product_name = "Vorn Test";
    core->config.version = "0.0.1";
    core->config_root_override = m_root;
    // A post from the UI thread runs at once, inside the post call; any other thread queues the
    // task and wakes waiters.
    core->post_to_ui = [records = m_records](std::function<void()> task) {
        if (records->on_ui_thread()) {
            task();
            return;
        }
        {
            std::lock_guard guard(records->lock);
            records->ui_tasks.push_back(std::move(task));
        }
        records->changed.notify_all();
    };
    // Events are only recorded, whether they were meant for one web view or for all; no page
    // receives them.
    core->deliver_event = [records = m_records](std::optional<std::string> webview,
                                                std::string name, std::string payload) {
        {
            std::lock_guard guard(records->lock);
            records->events.push_back({std::move(webview), std::move(name), std::move(payload)});
        }
        records->changed.notify_all();
    };
    // While a failure is set, a launch returns that error and is not recorded in launches.
    core->launch_detached = [records =
                                 m_records](const std::vector<std::string>& argv) -> Result<void> {
        std::lock_guard guard(records->lock);
        if (records->launch_error) {
            return fail(*records->launch_error);
        }
        records->launches.push_back(argv);
        return {};
    };
    core->pick_folder = [records = m_records](std::string_view title) {
        RecordedDialog dialog{.kind = RecordedDialog::Kind::Folder, .title = std::string(title)};
        return records->show(std::move(dialog), records->folders,
                             std::optional<std::filesystem::path>());
    };
    core->confirm_yes_no = [records = m_records](std::string_view title, std::string_view text,
                                                 dialogs::MessageLevel level) {
        RecordedDialog dialog{.kind = RecordedDialog::Kind::YesNo,
                              .title = std::string(title),
                              .text = std::string(text),
                              .level = level};
        return records->show(std::move(dialog), records->answers, false);
    };
    m_handle = webshell::AppHandle(std::move(core));
}

// The error is swallowed so the destructor never throws; the folder and everything in it are
// removed.
FakeApp::~FakeApp() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::pair<webshell::CommandCall, std::shared_ptr<RecordedAnswer>> FakeApp::make_call(
    std::string command, std::string json_arguments) {
    auto answer = std::make_shared<RecordedAnswer>();
    webshell::CommandCall call;
    call.command = std::move(command);
    call.arguments = {webshell::InvokePayload::Kind::Json, std::move(json_arguments)};
    call.app = m_handle;
    call.window_label = "main";
    call.webview_label = "main";
    // settle_count counts every settlement, so a test can check that a call was answered exactly
    // once; each settlement overwrites the response.
    call.responder =
        webshell::new_responder(call.command, [answer](webshell::InvokeResponse response) {
            {
                std::lock_guard guard(answer->lock);
                ++answer->settle_count;
                // Tests read the whole text, byte arrays written in.
                response.json_text = webshell::answer_text(std::move(response));
                response.byte_arrays.clear();
                answer->response = std::move(response);
            }
            answer->settled.notify_all();
        });
    return {std::move(call), std::move(answer)};
}

std::vector<RecordedEvent> FakeApp::events() const {
    std::lock_guard guard(m_records->lock);
    return m_records->events;
}

// Counts every event since construction, not just those after this call: true once at least
// `count` are recorded, false on timeout.
bool FakeApp::wait_events(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_records->lock);
    return m_records->changed.wait_for(guard, timeout,
                                       [&] { return m_records->events.size() >= count; });
}

std::vector<std::vector<std::string>> FakeApp::launches() const {
    std::lock_guard guard(m_records->lock);
    return m_records->launches;
}

void FakeApp::fail_launches(std::optional<std::string> error) {
    std::lock_guard guard(m_records->lock);
    m_records->launch_error = std::move(error);
}

void FakeApp::add_window(std::shared_ptr<webshell::ShellWindow> window) {
    m_handle.core()->windows.push_back(std::move(window));
}

// Each task is moved out and run with the lock released, so a task may post more; this same loop
// then runs them. Returns how many tasks ran.
std::size_t FakeApp::run_ui_tasks() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard guard(m_records->lock);
            if (m_records->ui_tasks.empty()) {
                return ran;
            }
            task = std::move(m_records->ui_tasks.front());
            m_records->ui_tasks.pop_front();
        }
        task();
        ++ran;
    }
}

// Waits up to `timeout` for a first task, then runs everything queued; after a timeout with
// nothing queued it returns 0.
std::size_t FakeApp::wait_ui_tasks(std::chrono::milliseconds timeout) {
    {
        std::unique_lock guard(m_records->lock);
        m_records->changed.wait_for(guard, timeout, [&] { return !m_records->ui_tasks.empty(); });
    }
    return run_ui_tasks();
}

// Scripted choices are used in order, one for each folder dialog shown.
void FakeApp::script_folder_choice(std::optional<std::filesystem::path> folder,
                                   std::function<void()> during) {
    std::lock_guard guard(m_records->lock);
    m_records->folders.emplace_back(std::move(folder), std::move(during));
}

void FakeApp::script_yes_no(bool yes, std::function<void()> during) {
    std::lock_guard guard(m_records->lock);
    m_records->answers.emplace_back(yes, std::move(during));
}

std::vector<RecordedDialog> FakeApp::dialogs() const {
    std::lock_guard guard(m_records->lock);
    return m_records->dialogs;
}

// Each call appends an entry; an earlier value of the same type is not replaced.
void FakeApp::add_state(std::type_index type, std::shared_ptr<void> value) {
    m_handle.core()->states.push_back({type, std::move(value)});
}

}  // namespace vorn::testing
