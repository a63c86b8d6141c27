// The release manifest's reading on any bytes.
//
// Checked: a manifest is accepted only when it is a JSON object; its version, written back, reads
// again as the same version; every download address it keeps is a valid URL; a top-level entry
// is kept only without "platforms"; the entry chosen for this platform is one of the manifest's
// own; and every refusal says that it is the manifest's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/reader.h"
#include "base/semver/semver.h"
#include "base/url/url.h"
#include "updater/manifest.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void check_entry(const vorn::updater::PlatformEntry& entry) {
    check(vorn::url::parse_url(entry.url).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = updater::parse_release_manifest(text);
    if (!manifest) {
        check(manifest.error().starts_with("the release manifest "));
        return 0;
    }
    const auto tree = json::parse_json(text);
    check(tree.has_value() && tree->as_object() != nullptr);

    const std::string version = manifest->version.to_string();
    const auto again = semver::parse_semver(version);
    check(again.has_value() && *again == manifest->version && again->to_string() == version);

    if (manifest->platforms) {
        for (const auto& [key, entry] : *manifest->platforms) {
            check_entry(entry);
        }
    }
    if (manifest->top_level) {
        check(!manifest->platforms);
        check_entry(*manifest->top_level);
    }
    const std::string keys[] = {"linux-x86_64-bin", "linux-x86_64"};
    const auto entry = updater::find_platform_entry(*manifest, keys);
    if (entry) {
        check_entry(*entry);
        bool own = false;
        if (manifest->platforms) {
            for (const std::string& key : keys) {
                const auto found = manifest->platforms->find(key);
                own = own ||
                      (found != manifest->platforms->end() && found->second.url == entry->url &&
                       found->second.signature == entry->signature);
            }
        } else {
            own = manifest->top_level && manifest->top_level->url == entry->url &&
                  manifest->top_level->signature == entry->signature;
        }
        check(own);
    }
    return 0;
}
