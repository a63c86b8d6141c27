#pragma once
// The shell's own built-in commands and their permissions, grouped by what they touch.
// A built-in command key is "<group>:<command>"; a permission identifier is
// "<group>:allow-<command>" / "<group>:deny-<command>" (command in kebab case), and every group
// has a default set "<group>:default".

#include <string>
#include <string_view>
#include <vector>

#include "platform/webshell/authority.h"

namespace vorn::webshell {

inline constexpr std::string_view CORE_MANIFEST_KEY = "core";
// The core group's default set: the default sets of the event, app, window and webview groups.
inline constexpr std::string_view SHELL_DEFAULT_PERMISSIONS = "core:default";
// The updater plugin's name: the key of its settings in AppConfig::plugin_settings and the group
// of its built-in commands.
inline constexpr std::string_view UPDATER_PLUGIN_NAME = "updater";
// The link opener's open-URL permission, with no address scope of its own.
inline constexpr std::string_view URL_OPENER_GRANT = "opener:allow-open-url";

// A group's default set allows every command of the group.
struct BuiltinGroup {
    std::string_view name;
    std::vector<std::string_view> commands;  // the commands the shell serves, snake case
};

// A command name as it appears in permission identifiers: every '_' turned into '-'.
std::string kebab_case(std::string_view name);

// Every group of built-in commands, in manifest key order (core excluded: it has no commands).
const std::vector<BuiltinGroup>& builtin_groups();

// The shell's permission manifests, keyed by group ("app", "core", "event", "opener", ...).
PermissionManifests shell_permission_catalogue();

// The commands that a permission or permission set allows, following set members; empty when
// the identifier names nothing.
std::vector<std::string> allowed_commands_of(const PermissionManifests& manifests,
                                             std::string_view identifier);

}  // namespace vorn::webshell
