/*
 * Tests the permission layer: the program's own manifest, the grants resolved for the main
 * capability, per-call access by key, window label and caller origin, and window-label glob
 * patterns. settings() pins the service host, so the origin patterns expected below do not depend
 * on the compiled settings. Resolution combines main_capability with build_permission_manifests,
 * and build_authority wraps the same data for per-call checks.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include "config/command_table.h"
#include "platform/webshell/catalogue.h"

namespace vorn::config {
namespace {

BuildSettings settings() {
    BuildSettings s = compiled_build_settings();
    s.service_host = "ai.tarsel.id";
    return s;
}

TEST(Permissions, OwnManifestHasAnAllowAndADenyPerCommand) {
    const auto manifest = app_permission_manifest();
    // 20 entries, one allow and one deny for each command, and no default set.
    ASSERT_EQ(manifest.permissions.size(), 20u);
    EXPECT_FALSE(manifest.default_set.has_value());
    // The first and last checks rely on iteration in key order: allow-... entries sort before
    // deny-....
    auto it = manifest.permissions.begin();
    EXPECT_EQ(it->first, "allow-capture-antigravity-oauth");
    EXPECT_EQ(it->second.allow, std::vector<std::string>{"capture_antigravity_oauth"});
    EXPECT_TRUE(it->second.deny.empty());
    EXPECT_EQ(std::prev(manifest.permissions.end())->first, "deny-write-local-spreadsheet");
    const auto& deny = manifest.permissions.at("deny-desktop-status");
    EXPECT_TRUE(deny.allow.empty());
    EXPECT_EQ(deny.deny, std::vector<std::string>{"desktop_status"});
    // Each permission carries only its allow or deny list, with no description, scopes, platforms
    // or version.
    for (const auto& [id, permission] : manifest.permissions) {
        EXPECT_FALSE(permission.description || permission.scope_allow || permission.scope_deny ||
                     permission.platforms || permission.version)
            << id;
    }
    const auto manifests = build_permission_manifests();
    // The program's own manifest comes first among all manifests, under APP_MANIFEST_KEY.
    EXPECT_EQ(manifests.begin()->first, webshell::APP_MANIFEST_KEY);
}

TEST(Permissions, GrantedCommandsAreProgramDefaultsAndOpenUrl) {
    // Resolution denies nothing and adds no scopes.
    auto grants = resolve_capability(main_capability(settings()), build_permission_manifests());
    ASSERT_TRUE(grants) << grants.error();
    EXPECT_TRUE(grants->denied.empty());
    EXPECT_TRUE(grants->command_scopes.empty());
    EXPECT_TRUE(grants->global_scopes.empty());
    EXPECT_TRUE(grants->has_app_manifest);
    for (const auto& entry : config::COMMAND_TABLE) {
        EXPECT_TRUE(grants->allowed.contains(std::string(entry.name))) << entry.name;
    }
    // Beside the program's commands, only this fixed set of shell commands and opener:open_url is
    // granted; nearby keys that change the window, open paths, run the updater or zoom stay
    // ungranted.
    for (const auto& key : {"event:listen", "event:unlisten", "app:version", "window:title",
                            "window:is_focused", "webview:list", "opener:open_url"}) {
        EXPECT_TRUE(grants->allowed.contains(key)) << key;
    }
    for (const auto& key :
         {"window:set_title", "window:close", "opener:open_path", "opener:reveal_item",
          "updater:check", "updater:download", "updater:install", "updater:download_and_install",
          "webview:set_zoom"}) {
        EXPECT_FALSE(grants->allowed.contains(key)) << key;
    }
    // Each granted key has three grants, in order: local pages, the service host over https, and
    // the development server at localhost:3000. Each grant is limited to window "main", with no
    // webview list and no scope.
    for (const auto& [key, list] : grants->allowed) {
        ASSERT_EQ(list.size(), 3u) << key;
        EXPECT_TRUE(std::holds_alternative<webshell::LocalOrigin>(list[0].origin));
        EXPECT_EQ(std::get<url::UrlPattern>(list[1].origin).text(), "https://ai.tarsel.id/*");
        EXPECT_EQ(std::get<url::UrlPattern>(list[2].origin).text(), "http://localhost:3000/*");
        for (const auto& grant : list) {
            ASSERT_EQ(grant.windows.size(), 1u);
            EXPECT_EQ(grant.windows[0].text(), "main");
            EXPECT_TRUE(grant.webviews.empty());
            EXPECT_FALSE(grant.scope.has_value());
        }
    }
}

// One access check: command key, window label, caller URL, and whether access is expected.
struct AccessCase {
    const char* key;
    const char* window;
    const char* caller;  // "" for a local page
    bool granted;
};

TEST(Permissions, WhoMayCall) {
    auto authority = build_authority(settings());
    ASSERT_TRUE(authority) << authority.error();
    const AccessCase cases[] = {
        {"desktop_status", "main", "https://ai.tarsel.id/chat", true},
        {"desktop_status", "main", "https://ai.tarsel.id/chat?a=1#frag", true},
        {"desktop_status", "main", "https://ai.tarsel.id", true},
        {"desktop_status", "main", "https://ai.tarsel.id:443/x", true},
        {"desktop_status", "main", "https://ai.tarsel.id:8443/chat", false},
        {"desktop_status", "main", "http://ai.tarsel.id/chat", false},
        {"desktop_status", "main", "https://evil.example/chat", false},
        {"desktop_status", "main", "https://sub.ai.tarsel.id/chat", false},
        {"desktop_status", "main", "http://localhost:3000/", true},
        {"desktop_status", "main", "http://localhost:3000", true},
        {"desktop_status", "main", "http://localhost:3000/deep/page.html?x", true},
        {"desktop_status", "main", "http://127.0.0.1:3000/", false},
        {"desktop_status", "main", "http://localhost:3001/", false},
        {"desktop_status", "main", "https://localhost:3000/", false},
        {"desktop_status", "other", "http://localhost:3000/", false},
        {"desktop_status", "main", "", true},
        {"desktop_status", "other", "", false},
        {"window:title", "main", "http://localhost:3000/", true},
        {"window:set_title", "main", "http://localhost:3000/", false},
        {"updater:check", "main", "https://ai.tarsel.id/chat", false},
        {"opener:open_url", "main", "https://ai.tarsel.id/chat", true},
        {"opener:open_path", "main", "https://ai.tarsel.id/chat", false},
        {"not_a_command", "main", "http://localhost:3000/", false},
        {"not_a_command", "main", "", false},
        {"Desktop_status", "main", "http://localhost:3000/", false},
    };
    for (const auto& c : cases) {
        // An empty caller string marks a local page; its URL is passed on as empty.
        const webshell::Caller caller{.local = *c.caller == '\0', .url = c.caller};
        const auto resolution =
            authority->resolve_command_access(c.key, c.window, c.window, caller);
        EXPECT_EQ(resolution.has_value(), c.granted)
            << c.key << " from " << c.window << " at " << c.caller;
    }
}

// Globs are case-sensitive and match the whole label: * is any run, ? one character, [..] a set
// and [!..] a negated set. An unclosed bracket fails to compile.
TEST(Permissions, LabelGlobs) {
    const struct {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},    {"main", "main2", false},   {"main", "Main", false},
        {"*", "anything", true},   {"m*n", "main", true},      {"ma?n", "main", true},
        {"[mn]ain", "nain", true}, {"[!m]ain", "main", false},
    };
    for (const auto& c : cases) {
        auto pattern = webshell::compile_window_pattern(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
    }
    EXPECT_FALSE(webshell::compile_window_pattern("ma[in"));
}

}  // namespace
}  // namespace vorn::config
