#pragma once
// The command authority: which page may call which command, from which window.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/url/url_pattern.h"

namespace vorn::webshell {

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> scope_allow;  // JSON texts
    std::optional<std::vector<std::string>> scope_deny;   // JSON texts
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint32_t> version;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::map<std::string, Permission> permissions;
    std::optional<PermissionSet> default_set;
    std::map<std::string, PermissionSet> sets;
    std::optional<std::string> global_scope_schema;
};

// Manifest key -> manifest. The application's own permissions live under APP_MANIFEST_KEY.
using PermissionManifests = std::map<std::string, PermissionManifest>;
inline constexpr std::string_view APP_MANIFEST_KEY = "__app__";

// A glob over window and web-view labels: '*' any run, '?' one character, '[...]' a class.
class WindowPattern {
  public:
    bool matches(std::string_view label) const;
    const std::string& text() const { return m_text; }

  private:
    friend Result<WindowPattern> compile_window_pattern(std::string_view text);
    std::string m_text;
};
Result<WindowPattern> compile_window_pattern(std::string_view text);

struct LocalOrigin {};
using GrantOrigin = std::variant<LocalOrigin, url::UrlPattern>;

struct CommandGrant {
    GrantOrigin origin;
    std::vector<WindowPattern> windows;
    std::vector<WindowPattern> webviews;
    std::optional<std::uint64_t> scope;
};

struct Scope {
    std::vector<std::string> allow;  // JSON texts
    std::vector<std::string> deny;
};

struct ResolvedGrants {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;
    bool has_app_manifest = false;
};

// Who is calling: a page the shell serves itself, or a remote page at an address.
struct Caller {
    bool local = false;
    std::string url;  // the calling document's address (its origin is enough for the grants)
};

// The grants that let one call through; travels with the call.
struct Resolution {
    std::vector<CommandGrant> grants;
    Scope scope;  // the merged scope of the grants plus the global scope of the command's group
};

class CommandAuthority {
  public:
    CommandAuthority() = default;
    CommandAuthority(PermissionManifests manifests, ResolvedGrants grants);
    CommandAuthority(CommandAuthority&& other) noexcept;
    CommandAuthority& operator=(CommandAuthority&& other) noexcept;

    // The grants of `key` that match the call, or nothing when the call is not allowed.
    std::optional<Resolution> resolve_command_access(std::string_view key,
                                                     std::string_view window_label,
                                                     std::string_view webview_label,
                                                     const Caller& caller) const;

    const PermissionManifests& manifests() const { return m_manifests; }
    const ResolvedGrants& grants() const { return m_grants; }

  private:
    PermissionManifests m_manifests;
    ResolvedGrants m_grants;
    mutable std::unique_ptr<std::mutex> m_lock = std::make_unique<std::mutex>();
};

CommandAuthority build_command_authority(PermissionManifests manifests, ResolvedGrants grants);

// The shell's refusal of a call without a grant.
std::string not_allowed_text(std::string_view command);

}  // namespace vorn::webshell
