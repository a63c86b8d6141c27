/*
 * Decides whether a page's call of a command goes through and, when it does, which grants and
 * merged scopes travel with the call. resolve_command_access first looks at the command's deny
 * grants, then at its allow grants, and tests each one with grant_matches against the caller's
 * origin and the calling window and web-view labels. A WindowPattern holds a glob text that
 * compile_window_pattern has checked. The authority's manifests and grants are fixed at
 * construction and every lookup reads them under one mutex.
 */
#include "platform/webshell/authority.h"

#include "base/text/glob.h"

namespace vorn::webshell {
namespace {

// An empty pattern list matches nothing, so a grant that lists no windows and no web views never
// applies to any call.
bool any_matches(const std::vector<WindowPattern>& patterns, std::string_view label) {
    for (const auto& pattern : patterns) {
        if (pattern.matches(label)) {
            return true;
        }
    }
    return false;
}

// A LocalOrigin grant fits only local callers, and a URL-pattern grant fits only remote callers
// whose address the pattern accepts. The label then has to match either the web-view patterns or
// the window patterns, not both.
bool grant_matches(const CommandGrant& grant, std::string_view window_label,
                   std::string_view webview_label, const Caller& caller) {
    const bool origin_ok = std::visit(
        [&](const auto& origin) {
            using Origin = std::decay_t<decltype(origin)>;
            if constexpr (std::is_same_v<Origin, LocalOrigin>) {
                return caller.local;
            } else {
                return !caller.local && origin.test(caller.url);
            }
        },
        grant.origin);
    return origin_ok &&
           (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label));
}

}  // namespace

bool WindowPattern::matches(std::string_view label) const {
    return text::glob_matches(m_text, label);
}

Result<WindowPattern> compile_window_pattern(std::string_view text) {
    // Only the glob's syntax is checked here; the text is stored unchanged and matched against
    // labels later.
    if (!text::glob_is_valid(text)) {
        return fail("invalid label pattern `" + std::string(text) + "`: unclosed '['");
    }
    WindowPattern pattern;
    pattern.m_text = std::string(text);
    return pattern;
}

CommandAuthority::CommandAuthority(PermissionManifests manifests, ResolvedGrants grants)
    : m_manifests(std::move(manifests)), m_grants(std::move(grants)) {}

CommandAuthority::CommandAuthority(CommandAuthority&& other) noexcept
    : m_manifests(std::move(other.m_manifests)), m_grants(std::move(other.m_grants)) {}

CommandAuthority& CommandAuthority::operator=(CommandAuthority&& other) noexcept {
    m_manifests = std::move(other.m_manifests);
    m_grants = std::move(other.m_grants);
    return *this;
}

std::optional<Resolution> CommandAuthority::resolve_command_access(std::string_view key,
                                                                   std::string_view window_label,
                                                                   std::string_view webview_label,
                                                                   const Caller& caller) const {
    // The mutex sits behind a pointer so that the authority stays movable, which a std::mutex
    // member would prevent. The lock is held for the whole lookup.
    const std::lock_guard lock(*m_lock);
    const std::string owned_key(key);
    // A matching deny grant wins over any allow grant: the call is refused before the allowed
    // grants are even looked at.
    if (const auto denied = m_grants.denied.find(owned_key); denied != m_grants.denied.end()) {
        for (const auto& grant : denied->second) {
            if (grant_matches(grant, window_label, webview_label, caller)) {
                return std::nullopt;
            }
        }
    }
    // A program command called by a local page needs no grant unless the application declares
    // its own manifest; every built-in command and every remote caller always needs one.
    const bool builtin = key.find(':') != std::string_view::npos;
    const auto allowed = m_grants.allowed.find(owned_key);
    if (allowed == m_grants.allowed.end()) {
        if (!builtin && caller.local && !m_grants.has_app_manifest) {
            // An empty Resolution carries no grants and no scope, yet it still lets the call
            // through.
            return Resolution{};
        }
        return std::nullopt;
    }
    Resolution resolution;
    // Every matching grant is kept, and the scope each one refers to is appended, so the final
    // allow and deny lists are concatenations in grant order.
    for (const auto& grant : allowed->second) {
        if (!grant_matches(grant, window_label, webview_label, caller)) {
            continue;
        }
        if (grant.scope) {
            // A scope id with no entry in command_scopes adds nothing, but its grant still counts.
            if (const auto scope = m_grants.command_scopes.find(*grant.scope);
                scope != m_grants.command_scopes.end()) {
                resolution.scope.allow.insert(resolution.scope.allow.end(),
                                              scope->second.allow.begin(),
                                              scope->second.allow.end());
                resolution.scope.deny.insert(resolution.scope.deny.end(),
                                             scope->second.deny.begin(), scope->second.deny.end());
            }
        }
        resolution.grants.push_back(grant);
    }
    // Grants exist for this key but none matched the call, so the same local fallback applies as
    // when the key has no grants at all.
    if (resolution.grants.empty()) {
        if (!builtin && caller.local && !m_grants.has_app_manifest) {
            return Resolution{};
        }
        return std::nullopt;
    }
    if (builtin) {
        // The group is the text before the first colon. For `fs:read` it is `fs`, and that group's
        // global scope is appended after the grants' own scopes.
        const std::string group(key.substr(0, key.find(':')));
        if (const auto global = m_grants.global_scopes.find(group);
            global != m_grants.global_scopes.end()) {
            resolution.scope.allow.insert(resolution.scope.allow.end(),
                                          global->second.allow.begin(), global->second.allow.end());
            resolution.scope.deny.insert(resolution.scope.deny.end(), global->second.deny.begin(),
                                         global->second.deny.end());
        }
    }
    return resolution;
}

CommandAuthority build_command_authority(PermissionManifests manifests, ResolvedGrants grants) {
    return CommandAuthority(std::move(manifests), std::move(grants));
}

std::string not_allowed_text(std::string_view command) {
    return "command " + std::string(command) + " not allowed";
}

}  // namespace vorn::webshell
