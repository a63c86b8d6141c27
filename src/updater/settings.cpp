/*
 * Validates the updater plugin's JSON settings into PluginSettings. parse_plugin_settings first
 * rejects any key other than endpoints, pubkey and windows. It then checks each of those in turn
 * and stops at the first problem with a message prefixed by invalid. It requires exactly one https
 * endpoint, a decodable minisign public key, and a windows object set to the passive install mode.
 * check_https_address holds the scheme and host rule applied to the endpoint.
 */
#include "updater/settings.h"

#include "base/json/reader.h"

namespace vorn::updater {
namespace {

Failure invalid(std::string_view what) {
    return fail("invalid updater settings: " + std::string(what));
}

}  // namespace

Result<void> check_https_address(const url::Url& address) {
    // The scheme must equal https exactly; http or any other scheme fails with the full address in
    // the message.
    if (address.scheme() != "https") {
        return fail("`" + address.href() + "` is not an https address; only https is accepted");
    }
    // A missing host and an empty host are rejected alike.
    if (!address.host() || address.host()->empty()) {
        return fail("`" + address.href() + "` names no host");
    }
    return {};
}

Result<PluginSettings> parse_plugin_settings(std::string_view json_text) {
    auto parsed = json::parse_json(json_text);
    if (!parsed) {
        return invalid(parsed.error());
    }
    const json::Object* object = parsed->as_object();
    if (object == nullptr) {
        return invalid("expected an object");
    }
    for (const json::Member& member : *object) {
        if (member.key != "endpoints" && member.key != "pubkey" && member.key != "windows") {
            return invalid("unknown setting `" + member.key + "`");
        }
    }

    PluginSettings settings;
    const json::Value* endpoints = parsed->find("endpoints");
    const json::Array* list = endpoints != nullptr ? endpoints->as_array() : nullptr;
    // A list with zero or two addresses, or with a non-string element, fails the same way, so only
    // one endpoint is ever accepted.
    if (list == nullptr || list->size() != 1 || (*list)[0].as_string() == nullptr) {
        return invalid("`endpoints` must be a list of exactly one address");
    }
    const std::string& endpoint = *(*list)[0].as_string();
    auto address = url::parse_url(endpoint);
    if (!address) {
        return invalid("`endpoints`: `" + endpoint + "` is no valid address: " + address.error());
    }
    if (auto https = check_https_address(*address); !https) {
        return invalid("`endpoints`: " + https.error());
    }
    settings.endpoint = std::move(*address);

    const json::Value* pubkey = parsed->find("pubkey");
    if (pubkey == nullptr || pubkey->as_string() == nullptr) {
        return invalid("`pubkey` must be the base64 text of a minisign public key");
    }
    // The key is decoded here to reject bad text early, and both the original base64 text and the
    // decoded key are kept in the settings.
    auto key = update::decode_minisign_public_key(*pubkey->as_string());
    if (!key) {
        return invalid("`pubkey`: " + key.error());
    }
    settings.pubkey = *pubkey->as_string();
    settings.key = *key;

    const json::Value* windows = parsed->find("windows");
    const json::Object* windows_object = windows != nullptr ? windows->as_object() : nullptr;
    const json::Value* mode = windows != nullptr ? windows->find("installMode") : nullptr;
    // windows must be an object whose only member is a string installMode; any extra member fails.
    if (windows_object == nullptr || windows_object->size() != 1 || mode == nullptr ||
        mode->as_string() == nullptr) {
        return invalid("`windows` must hold exactly the install mode `installMode`");
    }
    if (*mode->as_string() != INSTALL_MODE_PASSIVE) {
        return invalid("`windows.installMode` must be \"passive\", not \"" + *mode->as_string() +
                       "\"");
    }
    return settings;
}

}  // namespace vorn::updater
