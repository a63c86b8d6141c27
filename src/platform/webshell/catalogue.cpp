/*
 * Builds the shell's permission manifests from the table of built-in groups, and resolves a
 * permission or set identifier into the command keys it allows. For each group,
 * shell_permission_catalogue makes an allow and a deny permission per command and a default set of
 * the allows, and it gives the opener an address scope. A core manifest's default set then gathers
 * the default sets of four groups. allowed_commands_of follows set members recursively through
 * collect_commands.
 */
#include "platform/webshell/catalogue.h"

#include <algorithm>
#include <set>

namespace vorn::webshell {
namespace {

// For example, group "window", verb "allow" and command "inner_size" give
// "window:allow-inner-size".
std::string permission_id(std::string_view group, std::string_view verb, std::string_view command) {
    return std::string(group) + ":" + std::string(verb) + "-" + kebab_case(command);
}

void collect_commands(const PermissionManifests& manifests, std::string_view identifier,
                      std::set<std::string>& seen_sets, std::vector<std::string>& out) {
    // "group:name" names a shell permission; a bare name one of the application's own.
    const auto colon = identifier.find(':');
    const bool own = colon == std::string_view::npos;
    // A bare name is looked up in the application's own manifest, "group:name" in the manifest
    // keyed by the group; an unknown manifest adds nothing.
    const auto manifest =
        manifests.find(std::string(own ? APP_MANIFEST_KEY : identifier.substr(0, colon)));
    if (manifest == manifests.end()) {
        return;
    }
    const std::string_view name = own ? identifier : identifier.substr(colon + 1);
    const PermissionSet* set = nullptr;
    // "default" names the manifest's default set when it has one; any other name, or "default"
    // without a default set, is looked up among the named sets.
    if (name == "default" && manifest->second.default_set) {
        set = &*manifest->second.default_set;
    } else if (const auto found = manifest->second.sets.find(std::string(name));
               found != manifest->second.sets.end()) {
        set = &found->second;
    }
    if (set != nullptr) {
        // Each set is recorded by its full identifier before its members are followed, so a set
        // reached twice, or a cycle of sets, is expanded only once. Plain permissions are not
        // recorded and may add the same command again.
        if (!seen_sets.insert(std::string(identifier)).second) {
            return;
        }
        for (const auto& member : set->permissions) {
            collect_commands(manifests, member, seen_sets, out);
        }
        return;
    }
    // Permissions are keyed by their full identifier, such as "app:allow-name". Deny permissions
    // have no allow entries and add nothing. Traced: "core:default" leads to "app:default", then
    // to "app:allow-name", then to "app:name".
    if (const auto found = manifest->second.permissions.find(std::string(identifier));
        found != manifest->second.permissions.end()) {
        for (const auto& command : found->second.allow) {
            out.push_back(command);
        }
    }
}

}  // namespace

std::string kebab_case(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

const std::vector<BuiltinGroup>& builtin_groups() {
    static const std::vector<BuiltinGroup> groups = {
        {"app", {"name", "version", "identifier", "shell_version"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"opener", {"open_url"}},
        // The updater plugin serves no command: updates go through the program's own commands.
        {UPDATER_PLUGIN_NAME, {}},
        {"webview", {"list", "url"}},
        {"window",
         {"title", "inner_size", "outer_size", "inner_position", "outer_position", "scale_factor",
          "is_maximized", "is_minimized", "is_focused", "is_visible", "is_resizable"}},
    };
    return groups;
}

PermissionManifests shell_permission_catalogue() {
    PermissionManifests manifests;
    // Gathers the default sets of the groups tested below; after the loop it becomes the default
    // set of its own "core" manifest.
    PermissionSet core_default{std::string(SHELL_DEFAULT_PERMISSIONS), "", {}};
    for (const BuiltinGroup& group : builtin_groups()) {
        PermissionManifest manifest;
        PermissionSet default_set{std::string(group.name) + ":default", "", {}};
        for (const std::string_view command : group.commands) {
            const std::string key = std::string(group.name) + ":" + std::string(command);
            Permission allow;
            allow.identifier = permission_id(group.name, "allow", command);
            allow.allow = {key};
            Permission deny;
            deny.identifier = permission_id(group.name, "deny", command);
            deny.deny = {key};
            // Only the allow permissions join the group's default set; the deny ones are reached
            // only by name.
            default_set.permissions.push_back(allow.identifier);
            manifest.permissions.emplace(allow.identifier, std::move(allow));
            manifest.permissions.emplace(deny.identifier, std::move(deny));
        }
        if (group.name == "opener") {
            // Addresses the opener may open when its default set is granted.
            Permission urls;
            urls.identifier = "opener:default-urls";
            urls.scope_allow =
                std::vector<std::string>{R"({"url":"http://*"})", R"({"url":"https://*"})",
                                         R"({"url":"mailto:*"})", R"({"url":"tel:*"})"};
            default_set.permissions.push_back(urls.identifier);
            manifest.permissions.emplace(urls.identifier, std::move(urls));
        }
        // The opener and updater defaults stay out of the core default, so the opener needs its
        // own grant.
        if (group.name == "app" || group.name == "event" || group.name == "webview" ||
            group.name == "window") {
            core_default.permissions.push_back(default_set.identifier);
        }
        manifest.default_set = std::move(default_set);
        manifests.emplace(std::string(group.name), std::move(manifest));
    }
    PermissionManifest core;
    core.default_set = std::move(core_default);
    manifests.emplace(std::string(CORE_MANIFEST_KEY), std::move(core));
    return manifests;
}

std::vector<std::string> allowed_commands_of(const PermissionManifests& manifests,
                                             std::string_view identifier) {
    std::set<std::string> seen_sets;
    std::vector<std::string> out;
    collect_commands(manifests, identifier, seen_sets, out);
    return out;
}

}  // namespace vorn::webshell
