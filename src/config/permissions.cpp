/*
 * Turns the one main capability into the command authority. The capability covers the main window,
 * the local origin, the service origin pattern and the development server pattern, through one
 * allow- permission per program command plus two shell grants. The program's manifest defines an
 * allow- and a deny- permission per command and is joined with the shell's catalogue.
 * resolve_capability expands the capability's permissions into command names and gives each name
 * the same list of grants, one per origin.
 */
#include "config/permissions.h"

#include <algorithm>
#include <set>

#include "config/command_table.h"
#include "platform/webshell/catalogue.h"

namespace vorn::config {
namespace {

// Compiles labels in order; the first that fails ends the whole list with its error.
Result<std::vector<webshell::WindowPattern>> compile_labels(
    const std::vector<std::string>& labels) {
    std::vector<webshell::WindowPattern> patterns;
    for (const auto& label : labels) {
        patterns.push_back(VORN_TRY(webshell::compile_window_pattern(label)));
    }
    return patterns;
}

Result<webshell::CommandGrant> make_grant(webshell::GrantOrigin origin,
                                          const Capability& capability) {
    auto windows = VORN_TRY(compile_labels(capability.windows));
    auto webviews = VORN_TRY(compile_labels(capability.webviews));
    return webshell::CommandGrant{std::move(origin), std::move(windows), std::move(webviews),
                                  std::nullopt};
}

// The program's command names in byte order.
std::vector<std::string_view> sorted_command_names() {
    std::vector<std::string_view> names;
    for (const auto& entry : config::COMMAND_TABLE) {
        names.push_back(entry.name);
    }
    // Sorting makes the permission order independent of the table's grouping by name length.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string service_origin_pattern(const BuildSettings& settings) {
    return service_origin(settings) + "/*";
}

Capability main_capability(const BuildSettings& settings) {
    Capability capability{
        .identifier = std::string(MAIN_CAPABILITY_ID),
        .windows = {std::string(webshell::MAIN_WINDOW_LABEL)},
        .local = true,
        .remote_urls = {service_origin_pattern(settings), std::string(DEV_SERVER_ORIGIN_PATTERN)}};
    for (const auto name : sorted_command_names()) {
        capability.permissions.push_back("allow-" + webshell::kebab_case(name));
    }
    capability.permissions.emplace_back(webshell::SHELL_DEFAULT_PERMISSIONS);
    capability.permissions.emplace_back(webshell::URL_OPENER_GRANT);
    return capability;
}

webshell::PermissionManifest app_permission_manifest() {
    webshell::PermissionManifest manifest;
    for (const auto name : sorted_command_names()) {
        const std::string id = "allow-" + webshell::kebab_case(name);
        manifest.permissions.emplace(
            id, webshell::Permission{.identifier = id, .allow = {std::string(name)}});
    }
    for (const auto name : sorted_command_names()) {
        const std::string id = "deny-" + webshell::kebab_case(name);
        manifest.permissions.emplace(
            id, webshell::Permission{.identifier = id, .deny = {std::string(name)}});
    }
    return manifest;
}

webshell::PermissionManifests build_permission_manifests() {
    webshell::PermissionManifests manifests;
    manifests.emplace(std::string(webshell::APP_MANIFEST_KEY), app_permission_manifest());
    manifests.merge(webshell::shell_permission_catalogue());
    return manifests;
}

Result<webshell::ResolvedGrants> resolve_capability(
    const Capability& capability, const webshell::PermissionManifests& manifests) {
    // The set drops commands that several permissions allow and visits the rest in sorted order.
    std::set<std::string> keys;
    for (const auto& permission : capability.permissions) {
        for (auto& command : webshell::allowed_commands_of(manifests, permission)) {
            keys.insert(std::move(command));
        }
    }
    webshell::ResolvedGrants grants;
    for (const auto& key : keys) {
        std::vector<webshell::CommandGrant> list;
        // Every command key gets the same list: the local grant first when local is set, then one
        // grant per remote pattern in listed order.
        if (capability.local) {
            list.push_back(VORN_TRY(make_grant(webshell::LocalOrigin{}, capability)));
        }
        for (const auto& remote : capability.remote_urls) {
            // The patterns are parsed again for each key; a bad one fails the whole resolution and
            // is quoted in the error.
            auto pattern = url::parse_url_pattern(remote);
            if (!pattern) {
                return fail("invalid origin pattern `" + remote + "`: " + pattern.error());
            }
            list.push_back(VORN_TRY(make_grant(std::move(*pattern), capability)));
        }
        grants.allowed.emplace(key, std::move(list));
    }
    grants.has_app_manifest = true;
    return grants;
}

// resolve_capability reads the manifests before they are moved into the authority, so these two
// steps must stay in this order.
Result<webshell::CommandAuthority> build_authority(const BuildSettings& settings) {
    auto manifests = build_permission_manifests();
    auto grants = VORN_TRY(resolve_capability(main_capability(settings), manifests));
    return webshell::build_command_authority(std::move(manifests), std::move(grants));
}

}  // namespace vorn::config
