#pragma once
// Assembling the application: plugins, managed state, the setup hook and the command handler.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/result.h"
#include "base/url/url.h"
#include "platform/webshell/app_context.h"
#include "platform/webshell/app_handle.h"
#include "platform/webshell/command_call.h"

namespace vorn::webshell {

// The page that is about to navigate, and the application it belongs to.
struct PageRef {
    std::string window_label;
    std::string webview_label;
    AppHandle app;
};

// Gives true to let a top-level navigation of the main frame go on.
using NavigationHook = std::function<bool(const PageRef& page, const url::Url& target)>;
using SetupHook = std::function<Result<void>(AppHandle& app)>;
// Gives true when it handled (answered, or took over) the call.
using CommandHandler = std::function<bool(CommandCall call)>;

struct Plugin {
    std::string name;
    NavigationHook navigation_hook;  // empty: every navigation goes on
    std::vector<std::string> page_scripts;
    // Runs while run_shell builds the application; an error stops the build. Empty: nothing to do.
    std::function<Result<void>(const AppConfig& config)> init;
};

struct PluginBuilder {
    Plugin plugin;
};

PluginBuilder new_shell_plugin(std::string name);
void set_navigation_hook(PluginBuilder& builder, NavigationHook hook);
// Refuses only the shell's own reserved names ("core", the built-in groups).
Result<Plugin> build_shell_plugin(PluginBuilder builder);

// The link opener; with routing on, link clicks that would open a new window go to open-URL.
Plugin init_opener_plugin(bool link_click_routing);

struct ManagedState {
    std::type_index type;
    std::shared_ptr<void> value;
};

struct ShellBuilder {
    std::vector<Plugin> plugins;
    std::vector<ManagedState> states;
    SetupHook setup_hook;
    CommandHandler command_handler;
};

ShellBuilder new_shell_builder();
void add_shell_plugin(ShellBuilder& builder, Plugin plugin);
void set_setup_hook(ShellBuilder& builder, SetupHook hook);
void set_command_handler(ShellBuilder& builder, CommandHandler handler);

// Registers `value` under its type; false when that type is already managed.
template <class T>
bool manage_state(ShellBuilder& builder, std::shared_ptr<T> value) {
    for (const auto& state : builder.states) {
        if (state.type == std::type_index(typeid(T))) {
            return false;
        }
    }
    builder.states.push_back({std::type_index(typeid(T)), std::move(value)});
    return true;
}

// The exit status of every start-up that fails, the shell's own set-up failures included.
inline constexpr int STARTUP_FAILURE_EXIT_CODE = 101;

// Builds the application and runs the UI loop on this thread. Comes back only with the error
// that stopped the build; otherwise the process ends inside the loop (a failed setup hook or
// window with STARTUP_FAILURE_EXIT_CODE).
Result<void> run_shell(ShellBuilder builder, AppContext context);

}  // namespace vorn::webshell
