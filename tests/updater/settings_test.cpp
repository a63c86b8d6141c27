/*
 * Checks how the updater's JSON settings are parsed and how the plugin's init hook accepts or
 * refuses them. Each case builds settings text by concatenation and passes it either to
 * parse_plugin_settings or to the init callback from init_updater_plugin. It then compares success
 * and a fragment of the error text. The accepted cases use a real minisign public key, so a
 * refusal can only come from the one part a case alters.
 */
#include "updater/settings.h"
#include "updater/updater_plugin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/update_server.h"

namespace vorn::updater {
namespace {

// Splices the three arguments in as raw JSON without quoting them, so callers pass strings already
// quoted. `windows` defaults to the one accepted install mode, so a call with a valid endpoint
// list and key gives valid settings.
std::string settings_json(const std::string& endpoints, const std::string& pubkey,
                          const std::string& windows = R"({"installMode":"passive"})") {
    return R"({"endpoints":)" + endpoints + R"(,"pubkey":)" + pubkey + R"(,"windows":)" + windows +
           "}";
}

TEST(PluginSettings, OnlyOneHttpsEndpointAKeyAndTheInstallMode) {
    testing::MinisignKey key;
    // The quotes are added here because settings_json inserts its arguments verbatim. The parsed
    // `pubkey` is then compared with the unquoted base64.
    const std::string pubkey = "\"" + key.public_key_base64() + "\"";
    const std::string endpoint = R"(["https://ai.example/api/desktop/update?target={{target}}"])";
    const auto good = parse_plugin_settings(settings_json(endpoint, pubkey));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->endpoint.href(), "https://ai.example/api/desktop/update?target={{target}}");
    EXPECT_EQ(good->pubkey, key.public_key_base64());

    // Each case breaks one part of otherwise valid settings. The last two use insert(1, ...) to
    // put a member right after the opening brace: one adds an unknown key, and the other adds a
    // second `pubkey`, which must be refused as a duplicate.
    const struct {
        std::string json;
        std::string error;  // a part of the error text
    } refused[] = {
        {"not json", "invalid updater settings: "},
        {"[]", "expected an object"},
        {settings_json("[]", pubkey), "`endpoints` must be a list of exactly one address"},
        {settings_json(R"(["https://a.example/u","https://b.example/u"])", pubkey),
         "exactly one address"},
        {settings_json(R"("https://a.example/u")", pubkey), "exactly one address"},
        {settings_json(R"([""])", pubkey), "no valid address"},
        {settings_json(R"(["http://ai.example/u"])", pubkey), "only https is accepted"},
        {settings_json(R"(["file:///etc/passwd"])", pubkey), "only https is accepted"},
        {settings_json(endpoint, R"("")"), "`pubkey`: "},
        {settings_json(endpoint, R"("a2V5")"), "`pubkey`: "},
        {settings_json(endpoint, "7"), "`pubkey` must be"},
        {settings_json(endpoint, pubkey, "{}"), "`windows` must hold exactly"},
        {settings_json(endpoint, pubkey, R"({"installMode":"quiet"})"), "must be \"passive\""},
        {settings_json(endpoint, pubkey, R"({"installMode":"passive","x":1})"),
         "`windows` must hold exactly"},
        {R"({"endpoints":)" + endpoint + R"(,"pubkey":)" + pubkey + "}",
         "`windows` must hold exactly"},
        {R"({"pubkey":)" + pubkey + R"(,"windows":{"installMode":"passive"}})",
         "`endpoints` must be"},
        {settings_json(endpoint, pubkey).insert(1, R"("dangerousInsecure":true,)"),
         "unknown setting `dangerousInsecure`"},
        {settings_json(endpoint, pubkey).insert(1, R"("pubkey":"x",)"), "duplicate"},
    };
    // ASSERT_FALSE stops at the first case that wrongly parses and prints its JSON. Otherwise the
    // full error is printed whenever the fragment is missing.
    for (const auto& c : refused) {
        const auto parsed = parse_plugin_settings(c.json);
        ASSERT_FALSE(parsed) << c.json;
        EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
}

// The init hook reads the settings stored under the `updater` key of AppConfig::plugin_settings.
// It must refuse a missing entry and every broken variant below.
TEST(UpdaterPlugin, NeedsUsableSettings) {
    const webshell::Plugin updater = init_updater_plugin();
    ASSERT_TRUE(updater.init);
    // base64 of a minisign public-key file.
    const std::string key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTlDMzlCQUUxREQ4QjY2NQpSV1JsdHRnZHJw"
        "dkRXVjJXT2pzZk9sWXZUdXNwdGJVV1VmM3pCSXR3Y0gvZG5oMS91ZkZpRUdCRQo=";
    // Unlike settings_json, `windows` here is a raw suffix that includes its leading comma.
    // Passing an empty string therefore drops the member, as the last case does.
    const auto settings = [&](const std::string& endpoints, const std::string& pubkey,
                              const std::string& windows) {
        return R"({"endpoints":)" + endpoints + R"(,"pubkey":)" + pubkey + windows + "}";
    };
    const std::string mode = R"(,"windows":{"installMode":"passive"})";
    const struct {
        std::optional<std::string> settings;  // nothing: no entry
        bool accepted;
    } cases[] = {
        {settings(R"(["https://x/u"])", "\"" + key + "\"", mode), true},
        {std::nullopt, false},
        {"not json", false},
        {R"({"pubkey":")" + key + "\"" + mode + "}", false},
        {settings(R"("https://x/u")", "\"" + key + "\"", mode), false},
        {settings("[]", "\"" + key + "\"", mode), false},
        {settings(R"(["http://x/u"])", "\"" + key + "\"", mode), false},
        {settings(R"(["https://x/u","https://y/u"])", "\"" + key + "\"", mode), false},
        {settings(R"(["https://x/u"])", "7", mode), false},
        {settings(R"(["https://x/u"])", R"("")", mode), false},
        {settings(R"(["https://x/u"])", R"("a2V5")", mode), false},
        {settings(R"(["https://x/u"])", "\"" + key + "\"", ""), false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh AppConfig. An entry from one case never carries into the next,
        // and a nullopt case leaves the map without an `updater` key.
        webshell::AppConfig config;
        if (c.settings) {
            config.plugin_settings["updater"] = *c.settings;
        }
        const auto ready = updater.init(config);
        EXPECT_EQ(ready.has_value(), c.accepted) << c.settings.value_or("none");
        // On refusal, the plugin's name prefixes the reason so the caller can tell which plugin
        // failed.
        if (!ready) {
            EXPECT_TRUE(ready.error().starts_with("plugin updater: ")) << ready.error();
        }
    }
}

}  // namespace
}  // namespace vorn::updater
