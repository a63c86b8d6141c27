#pragma once
// The updater plugin's settings, as the update facility reads them from the configuration.

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url/url.h"
#include "platform/update/minisign.h"

namespace vorn::updater {

// The one install mode of the Windows installer: progress shown, no question asked.
inline constexpr std::string_view INSTALL_MODE_PASSIVE = "passive";

struct PluginSettings {
    url::Url endpoint;              // the endpoint template, parsed; https only
    std::string pubkey;             // base64 of the minisign public-key text, as configured
    update::MinisignPublicKey key;  // `pubkey` decoded
};

// Reads the settings' compact JSON text: an object with exactly "endpoints" (a list of one
// https address), "pubkey" (base64 of a minisign public-key text) and "windows" (an object with
// exactly "installMode": "passive"). Anything else fails, with a text that names the setting.
Result<PluginSettings> parse_plugin_settings(std::string_view json_text);

// An address the facility may send a request to: https, with a host.
Result<void> check_https_address(const url::Url& address);

}  // namespace vorn::updater
