/*
 * Keeps the per-web-view record of event listeners and the free functions that act through an
 * AppHandle. The listener record is a mutex-guarded map from web view to event name to handler
 * ids. Most functions refuse a handle that does not refer to a running application, then forward
 * to the application's backend, so the platform work happens there.
 */
#include "platform/webshell/app_handle.h"

#include "platform/webshell/app_core.h"

namespace vorn::webshell {

void EventListeners::listen(const std::string& webview, const std::string& event,
                            std::uint64_t handler) {
    std::lock_guard lock(m_lock);
    // The set ignores a handler id registered twice for the same event.
    m_by_webview[webview][event].insert(handler);
}

void EventListeners::unlisten(const std::string& webview, const std::string& event,
                              std::uint64_t handler) {
    std::lock_guard lock(m_lock);
    const auto view = m_by_webview.find(webview);
    if (view == m_by_webview.end()) {
        return;
    }
    const auto handlers = view->second.find(event);
    if (handlers == view->second.end()) {
        return;
    }
    handlers->second.erase(handler);
    // Dropping the event once its last handler goes is what makes listens report false afterwards;
    // the web view's entry stays, possibly empty.
    if (handlers->second.empty()) {
        view->second.erase(handlers);
    }
}

bool EventListeners::listens(const std::string& webview, const std::string& event) const {
    std::lock_guard lock(m_lock);
    const auto view = m_by_webview.find(webview);
    // Counts as listening only when at least one handler is registered for that event.
    return view != m_by_webview.end() && view->second.contains(event);
}

void EventListeners::forget_webview(const std::string& webview) {
    std::lock_guard lock(m_lock);
    m_by_webview.erase(webview);
}

Result<void> check_event_name(std::string_view name) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    };
    // "app:ready/1" passes; "a b" fails on the space, naming the whole rejected name.
    if (name.empty()) {
        return fail("event name must not be empty");
    }
    for (const char c : name) {
        if (!allowed(c)) {
            return fail("event name `" + std::string(name) +
                        "` may hold only letters, digits, '-', '/', ':' and '_'");
        }
    }
    return {};
}

namespace detail {

// Linear search returning the first state of the type; the pointer is owned by the state and null
// means none is managed.
void* find_managed_state(const AppCore& core, std::type_index type) {
    for (const ManagedState& state : core.states) {
        if (state.type == type) {
            return state.value.get();
        }
    }
    return nullptr;
}

}  // namespace detail

namespace {

Failure not_running() {
    return fail("the application is not running");
}

}  // namespace

Result<void> emit_page_event(const AppHandle& app, std::string_view name,
                             std::string payload_json) {
    if (!app) {
        return not_running();
    }
    VORN_TRY(check_event_name(name));
    // The event name is checked before anything is sent, so an invalid name never reaches the
    // page.
    app.core()->backend->deliver_event(std::nullopt, std::string(name), std::move(payload_json));
    return {};
}

Result<std::filesystem::path> app_config_dir(const AppHandle& app) {
    if (!app) {
        return not_running();
    }
    const std::filesystem::path root = VORN_TRY(app.core()->backend->config_root());
    // The identifier becomes one folder below the backend's configuration root: root
    // "/home/u/.config" and identifier "com.example.app" give "/home/u/.config/com.example.app".
    return root / app.core()->config.identifier;
}

std::optional<std::filesystem::path> pick_folder(const AppHandle& app, std::string_view title) {
    if (!app) {
        return std::nullopt;
    }
    return app.core()->backend->pick_folder(title);
}

bool confirm_yes_no(const AppHandle& app, std::string_view title, std::string_view text,
                    dialogs::MessageLevel level) {
    // A handle that is not running counts as a "no".
    return app && app.core()->backend->confirm_yes_no(title, text, level);
}

Result<void> launch_detached(const AppHandle& app, const std::vector<std::string>& argv) {
    if (!app) {
        return not_running();
    }
    return app.core()->backend->launch_detached(argv);
}

Result<void> open_with_default_app(const AppHandle& app, std::string_view target) {
    // The opener program comes first in argv and the target is its only argument.
    return launch_detached(app, {std::string(DEFAULT_OPENER), std::string(target)});
}

Result<std::filesystem::path> app_executable(const AppHandle& app) {
    if (!app) {
        return not_running();
    }
    return app.core()->backend->executable();
}

Result<std::optional<std::string>> extra_update_certificates(const AppHandle& app) {
    if (!app) {
        return not_running();
    }
    return app.core()->backend->extra_update_certificates();
}

const AppConfig& app_config(const AppHandle& app) {
    // Reads the core without checking the handle, so it must only be called while the application
    // runs; the same holds for package_info.
    return app.core()->config;
}

const PackageInfo& package_info(const AppHandle& app) {
    return app.core()->package;
}

Result<void> restart_app(const AppHandle& app) {
    if (!app) {
        return not_running();
    }
    return app.core()->backend->restart();
}

}  // namespace vorn::webshell
