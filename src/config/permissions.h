#pragma once
// The program's permission manifest and the one capability, resolved into grant tables.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/app_config.h"
#include "platform/webshell/authority.h"

namespace vorn::config {

inline constexpr std::string_view MAIN_CAPABILITY_ID = "main";
inline constexpr std::string_view DEV_SERVER_ORIGIN_PATTERN = "http://localhost:3000/*";
// "https://" + the service host + "/*"
std::string service_origin_pattern(const BuildSettings& settings);

// A capability as declared: who may call (windows, local pages, remote addresses) and what.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = false;
    std::vector<std::string> remote_urls;
    std::vector<std::string> permissions;
};
Capability main_capability(const BuildSettings& settings);

// "allow-" / "deny-" + each program command in kebab case: 20 permissions.
webshell::PermissionManifest app_permission_manifest();
// The program's own manifest first, then the shell's catalogue.
webshell::PermissionManifests build_permission_manifests();
// Every command the capability's permissions allow, each with one grant per caller origin.
Result<webshell::ResolvedGrants> resolve_capability(const Capability& capability,
                                                    const webshell::PermissionManifests& manifests);
Result<webshell::CommandAuthority> build_authority(const BuildSettings& settings);

}  // namespace vorn::config
