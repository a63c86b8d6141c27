#include "platform/webshell/builder.h"

#include <algorithm>

#include "platform/update/settings.h"
#include "platform/webshell/catalogue.h"
#include "platform/webshell/page_scripts.h"

namespace vorn::webshell {
namespace {

bool is_reserved_plugin_name(std::string_view name) {
    if (name == CORE_MANIFEST_KEY) {
        return true;
    }
    const auto& groups = builtin_groups();
    return std::any_of(groups.begin(), groups.end(),
                       [name](const BuiltinGroup& group) { return group.name == name; });
}

// The updater starts only with settings it can use: one https endpoint template, a key that
// decodes as a minisign public key, and the install mode.
Result<void> check_updater_settings(const AppConfig& config) {
    const auto found = config.plugin_settings.find("updater");
    if (found == config.plugin_settings.end()) {
        return fail("plugin updater: the configuration has no settings for it");
    }
    if (auto settings = update::parse_plugin_settings(found->second); !settings) {
        return fail("plugin updater: " + settings.error());
    }
    return {};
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
        plugin.page_scripts.emplace_back(link_click_routing_script());
    }
    return plugin;
}

Plugin init_updater_plugin() {
    Plugin plugin;
    plugin.name = "updater";
    plugin.init = check_updater_settings;
    return plugin;
}

ShellBuilder new_shell_builder() {
    ShellBuilder builder;
    builder.setup_hook = [](AppHandle&) -> Result<void> { return {}; };
    builder.command_handler = [](CommandCall) { return false; };
    return builder;
}

void add_shell_plugin(ShellBuilder& builder, Plugin plugin) {
    builder.plugins.push_back(std::move(plugin));
}

void set_setup_hook(ShellBuilder& builder, SetupHook hook) {
    builder.setup_hook = std::move(hook);
}

void set_command_handler(ShellBuilder& builder, CommandHandler handler) {
    builder.command_handler = std::move(handler);
}

}  // namespace vorn::webshell
