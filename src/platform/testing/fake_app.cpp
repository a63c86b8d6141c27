#include "platform/testing/fake_app.h"

#include <atomic>
#include <random>
#include <system_error>

#include "platform/webshell/app_core.h"

namespace vorn::testing {

struct FakeApp::Records {
    mutable std::mutex lock;
    std::vector<RecordedEvent> events;
    std::vector<std::vector<std::string>> launches;
    std::optional<std::string> launch_error;
};

namespace {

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
    return settled.wait_for(guard, timeout, [this] { return response.has_value(); });
}

FakeApp::FakeApp(std::string identifier)
    : m_root(make_temp_root()), m_records(std::make_shared<Records>()) {
    auto core = std::make_shared<webshell::detail::AppCore>();
    core->config.identifier = std::move(identifier);
    core->config.product_name = "Vorn Test";
    core->config.version = "0.0.1";
    core->config_root_override = m_root;
    core->post_to_ui = [](std::function<void()> task) { task(); };
    core->deliver_event = [records = m_records](std::optional<std::string> webview,
                                                std::string name, std::string payload) {
        std::lock_guard guard(records->lock);
        records->events.push_back({std::move(webview), std::move(name), std::move(payload)});
    };
    core->launch_detached = [records =
                                 m_records](const std::vector<std::string>& argv) -> Result<void> {
        std::lock_guard guard(records->lock);
        if (records->launch_error) {
            return fail(*records->launch_error);
        }
        records->launches.push_back(argv);
        return {};
    };
    m_handle = webshell::AppHandle(std::move(core));
}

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
    call.responder = webshell::new_responder([answer](webshell::InvokeResponse response) {
        {
            std::lock_guard guard(answer->lock);
            ++answer->settle_count;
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

void FakeApp::add_state(std::type_index type, std::shared_ptr<void> value) {
    m_handle.core()->states.push_back({type, std::move(value)});
}

}  // namespace vorn::testing
