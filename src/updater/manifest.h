#pragma once
// The release manifest that the update endpoint answers with.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/semver/semver.h"

namespace vorn::updater {

// Where one platform's installer is and its signature (base64 of a minisign signature text).
struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct ReleaseManifest {
    semver::SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    // "url" and "signature" beside "version"; kept only when there is no "platforms".
    std::optional<PlatformEntry> top_level;
};

// Reads the manifest strictly: valid JSON (no repeated key) and an object; "version" a string,
// leading 'v's dropped, then a semantic version; "notes" and "pub_date" strings; "platforms" an
// object of objects with string "url" (a valid address) and "signature"; top-level "url" and
// "signature" strings. Without "platforms" those two are both given (a valid address) or neither;
// beside it they are not read further. A JSON null counts as an absent optional field; other
// members are ignored.
Result<ReleaseManifest> parse_release_manifest(std::string_view json_text);

// The entry for this platform: with "platforms", the one under the first of `keys` that it
// holds; without, the top-level "url" and "signature". The error names the keys tried.
Result<PlatformEntry> find_platform_entry(const ReleaseManifest& manifest,
                                          std::span<const std::string> keys);

}  // namespace vorn::updater
