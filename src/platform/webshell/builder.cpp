/*
 * Fills the plain builder structs that run_shell consumes. Plugin builders are checked against the
 * shell's reserved names before they become plugins, the built-in opener plugin adds its script
 * only on request, and a fresh shell builder starts with hooks that do nothing until the program
 * replaces them.
 */
#include "platform/webshell/builder.h"

#include <algorithm>

#include "platform/webshell/catalogue.h"
#include "platform/webshell/page_scripts.h"

namespace vorn::webshell {
namespace {

bool is_reserved_plugin_name(std::string_view name) {
    if (name == CORE_MANIFEST_KEY) {
        return true;
    }
    const auto& groups = builtin_groups();
    // The name is reserved when it equals the core manifest key or the name of any built-in group,
    // compared exactly.
    return std::any_of(groups.begin(), groups.end(),
                       [name](const BuiltinGroup& group) { return group.name == name; });
}

}  // namespace

PluginBuilder new_shell_plugin(std::string name) {
    PluginBuilder builder;
    builder.plugin.name = std::move(name);
    return builder;
}

void set_navigation_hook(PluginBuilder& builder, NavigationHook hook) {
    builder.plugin.navigation_hook = std::move(hook);
}

Result<Plugin> build_shell_plugin(PluginBuilder builder) {
    if (is_reserved_plugin_name(builder.plugin.name)) {
        return fail("the plugin name `" + builder.plugin.name + "` is reserved by the shell");
    }
    return std::move(builder.plugin);
}

Plugin init_opener_plugin(bool link_click_routing) {
    Plugin plugin;
    plugin.name = "opener";
    if (link_click_routing) {
        // The routing script is added only when routing is on; without it the opener plugin
        // carries no page scripts.
        plugin.page_scripts.emplace_back(link_click_routing_script());
    }
    return plugin;
}

ShellBuilder new_shell_builder() {
    ShellBuilder builder;
    builder.setup_hook = [](AppHandle&) -> Result<void> { return {}; };
    // The default handler takes no call, so until a handler is set, every program command is
    // rejected with the not-found text.
    builder.command_handler = [](CommandCall) { return false; };
    return builder;
}

void add_shell_plugin(ShellBuilder& builder, Plugin plugin) {
    // Plugins are kept in the order they were added, and the same name may be added more than
    // once.
    builder.plugins.push_back(std::move(plugin));
}

void set_setup_hook(ShellBuilder& builder, SetupHook hook) {
    builder.setup_hook = std::move(hook);
}

void set_command_handler(ShellBuilder& builder, CommandHandler handler) {
    builder.command_handler = std::move(handler);
}

}  // namespace vorn::webshell
