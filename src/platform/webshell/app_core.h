#pragma once
// What an AppHandle refers to: the shell's per-application record, its configuration, managed
// state, windows and listeners, and the backend it runs on (the GTK shell, or the test backend).
// Nothing in it needs GTK.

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
#include "platform/webshell/app_context.h"
#include "platform/webshell/app_handle.h"
#include "platform/webshell/backend.h"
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
    std::vector<ManagedState> states;
    // The platform behind the application; set for as long as the application exists.
    std::shared_ptr<ShellBackend> backend;

    // The shell's windows in creation order. UI thread only.
    std::vector<std::shared_ptr<ShellWindow>> windows;
    EventListeners listeners;
};

}  // namespace detail
}  // namespace vorn::webshell
