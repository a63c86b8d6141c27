#pragma once
// The running application as the program sees it: events, managed state, folders, dialogs,
// detached starts.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/result.h"
#include "platform/dialogs/dialogs.h"

namespace vorn::webshell {

struct AppConfig;
struct PackageInfo;

namespace detail {
struct AppCore;
void* find_managed_state(const AppCore& core, std::type_index type);
}  // namespace detail

// A cheap, copyable reference to the running application; safe to keep on any thread.
class AppHandle {
  public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : m_core(std::move(core)) {}
    detail::AppCore* core() const { return m_core.get(); }
    explicit operator bool() const { return m_core != nullptr; }

  private:
    std::shared_ptr<detail::AppCore> m_core;
};

inline AppHandle clone_app_handle(const AppHandle& app) {
    return app;
}

// Sends `name` with the JSON text `payload_json` to every page's listeners. Any thread.
Result<void> emit_page_event(const AppHandle& app, std::string_view name, std::string payload_json);

// The per-user configuration folder: $XDG_CONFIG_HOME (else ~/.config) joined with the identifier.
Result<std::filesystem::path> app_config_dir(const AppHandle& app);

// The folder the user chose, or nothing when the chooser was cancelled or cannot be shown. No
// start folder, no filters. UI thread; blocks until the chooser closes.
std::optional<std::filesystem::path> pick_folder(const AppHandle& app, std::string_view title);

// True only when the user answered Yes; No, closing the box and a box that cannot be shown all
// give false. UI thread; blocks until the box closes.
bool confirm_yes_no(const AppHandle& app, std::string_view title, std::string_view text,
                    dialogs::MessageLevel level);

// Starts a program that nothing waits for: argv only, argv[0] looked up on PATH. Any thread.
Result<void> launch_detached(const AppHandle& app, const std::vector<std::string>& argv);

// The desktop's opener: it opens its one argument, an address or a path, with the user's
// default application for it.
inline constexpr std::string_view DEFAULT_OPENER = "xdg-open";

// Opens `target` with the user's default application: a detached start of DEFAULT_OPENER with
// `target` as its one argument. Fails only when the opener cannot be started. Any thread.
Result<void> open_with_default_app(const AppHandle& app, std::string_view target);

// The running program's executable file (the one an update replaces), and the certificates
// (PEM) that the updater trusts beside the system's store, none in a product build.
Result<std::filesystem::path> app_executable(const AppHandle& app);
Result<std::optional<std::string>> extra_update_certificates(const AppHandle& app);

// The configuration and package description the application runs with; `app` must be set.
const AppConfig& app_config(const AppHandle& app);
const PackageInfo& package_info(const AppHandle& app);

// Runs the shell's clean-up, then runs the program's executable file (the path it was started
// from, which a new version may have replaced) with the same command line in place of the
// running process: the process and its pid stay, its windows go with the old image and the new
// start opens its own. Comes back only when that could not be done, with the reason.
Result<void> restart_app(const AppHandle& app);

// The value registered with manage_state for T, or null.
template <class T>
T* get_managed_state(const AppHandle& app) {
    if (!app) {
        return nullptr;
    }
    return static_cast<T*>(detail::find_managed_state(*app.core(), std::type_index(typeid(T))));
}

}  // namespace vorn::webshell
