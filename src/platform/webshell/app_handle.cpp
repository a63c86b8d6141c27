#include "platform/webshell/app_handle.h"

#include <cstdlib>

#include "platform/webshell/app_core.h"

namespace vorn::webshell {

void EventListeners::listen(const std::string& webview, const std::string& event,
                            std::uint64_t handler) {
    std::lock_guard lock(m_lock);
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
    if (handlers->second.empty()) {
        view->second.erase(handlers);
    }
}

bool EventListeners::listens(const std::string& webview, const std::string& event) const {
    std::lock_guard lock(m_lock);
    const auto view = m_by_webview.find(webview);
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

void* find_managed_state(const AppCore& core, std::type_index type) {
    for (const ManagedState& state : core.states) {
        if (state.type == type) {
            return state.value.get();
        }
    }
    return nullptr;
}

}  // namespace detail

Result<void> emit_page_event(const AppHandle& app, std::string_view name,
                             std::string payload_json) {
    if (!app || !app.core()->deliver_event) {
        return fail("the application is not running");
    }
    if (auto checked = check_event_name(name); !checked) {
        return checked;
    }
    app.core()->deliver_event(std::nullopt, std::string(name), std::move(payload_json));
    return {};
}

Result<std::filesystem::path> app_config_dir(const AppHandle& app) {
    if (!app) {
        return fail("the application is not running");
    }
    const detail::AppCore& core = *app.core();
    if (core.config_root_override) {
        return *core.config_root_override / core.config.identifier;
    }
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        const std::filesystem::path root(xdg);
        if (root.is_absolute()) {
            return root / core.config.identifier;
        }
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        const std::filesystem::path root(home);
        if (root.is_absolute()) {
            return root / ".config" / core.config.identifier;
        }
    }
    return fail(
        "the configuration folder is unknown: neither XDG_CONFIG_HOME nor HOME names an absolute "
        "folder");
}

const AppConfig& app_config(const AppHandle& app) {
    return app.core()->config;
}

const PackageInfo& package_info(const AppHandle& app) {
    return app.core()->package;
}

Result<void> restart_app(const AppHandle& app) {
    if (!app || !app.core()->restart) {
        return fail("the application is not running");
    }
    return app.core()->restart();
}

void cleanup_before_exit(const AppHandle& app) {
    if (app && app.core()->cleanup_before_exit) {
        app.core()->cleanup_before_exit();
    }
}

void post_to_ui(const AppHandle& app, std::function<void()> task) {
    if (!app) {
        return;
    }
    if (app.core()->post_to_ui) {
        app.core()->post_to_ui(std::move(task));
    } else {
        task();
    }
}

}  // namespace vorn::webshell
