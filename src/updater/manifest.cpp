/*
 * Parses the update endpoint's release manifest JSON into a ReleaseManifest and picks the
 * installer entry for the running platform. parse_release_manifest checks each field's JSON type
 * through optional_string and builds each PlatformEntry through read_entry and make_entry. It
 * fails on the first bad field, with a message prefixed by invalid. find_platform_entry then uses
 * the platforms table when there is one and the top-level entry otherwise.
 */
#include "updater/manifest.h"

#include "base/json/reader.h"
#include "base/url/url.h"

namespace vorn::updater {
namespace {

Failure invalid(std::string_view what) {
    return fail("the release manifest is invalid: " + std::string(what));
}

// The string under `key`; nothing when absent or null; an error for any other kind.
Result<std::optional<std::string>> optional_string(const json::Value& object,
                                                   std::string_view key) {
    const json::Value* value = object.find(key);
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (value->as_string() == nullptr) {
        // Appended piece by piece: GCC 12 misreads `"literal" + std::string&&` under -O3 and
        // warns (-Wrestrict) of an overlap that cannot happen.
        std::string what = "`";
        what.append(key).append("` must be a string");
        return invalid(what);
    }
    return std::optional<std::string>(*value->as_string());
}

Result<PlatformEntry> make_entry(std::optional<std::string> url,
                                 std::optional<std::string> signature, std::string_view where) {
    // Presence of both fields is checked first. The url is parsed only to validate it, and the
    // original text, not the parsed form, is stored.
    if (!url || !signature) {
        return invalid(std::string(where) + " needs both `url` and `signature`");
    }
    if (auto address = url::parse_url(*url); !address) {
        return invalid(std::string(where) + ": `url` `" + *url +
                       "` is no valid address: " + address.error());
    }
    return PlatformEntry{std::move(*url), std::move(*signature)};
}

Result<PlatformEntry> read_entry(const json::Value& object, std::string_view where) {
    // url is read before signature, so when both have the wrong type the url error is the one
    // reported.
    auto url = VORN_TRY(optional_string(object, "url"));
    auto signature = VORN_TRY(optional_string(object, "signature"));
    return make_entry(std::move(url), std::move(signature), where);
}

}  // namespace

Result<ReleaseManifest> parse_release_manifest(std::string_view json_text) {
    auto parsed = json::parse_json(json_text);
    if (!parsed) {
        return fail("the release manifest is not valid JSON: " + parsed.error());
    }
    const json::Value& root = *parsed;
    if (root.as_object() == nullptr) {
        return invalid("expected a JSON object");
    }

    ReleaseManifest manifest;
    const auto version = VORN_TRY(optional_string(root, "version"));
    if (!version) {
        return invalid("`version` is missing");
    }
    std::string_view text = *version;
    // Every leading v is stripped, not just one: "vv1.2.3" reaches parse_semver as "1.2.3".
    while (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    auto semver = semver::parse_semver(text);
    if (!semver) {
        return invalid("`version`: " + semver.error());
    }
    manifest.version = std::move(*semver);
    manifest.notes = VORN_TRY(optional_string(root, "notes"));
    manifest.pub_date = VORN_TRY(optional_string(root, "pub_date"));

    // A null platforms counts as absent, leaving manifest.platforms empty so that the top-level
    // fields decide.
    if (const json::Value* platforms = root.find("platforms");
        platforms != nullptr && !platforms->is_null()) {
        const json::Object* entries = platforms->as_object();
        if (entries == nullptr) {
            return invalid("`platforms` must be an object");
        }
        std::map<std::string, PlatformEntry> table;
        for (const json::Member& member : *entries) {
            const std::string where = "platform `" + member.key + "`";
            if (member.value.as_object() == nullptr) {
                return invalid(where + " must be an object");
            }
            // VORN_TRY inside emplace means the first malformed platform entry fails the whole
            // manifest, and where names that platform in the message.
            table.emplace(member.key, VORN_TRY(read_entry(member.value, where)));
        }
        manifest.platforms = std::move(table);
    }

    // Beside "platforms" the top-level fields are never an entry, but their types still count.
    auto url = VORN_TRY(optional_string(root, "url"));
    auto signature = VORN_TRY(optional_string(root, "signature"));
    if (!manifest.platforms && (url || signature)) {
        manifest.top_level =
            VORN_TRY(make_entry(std::move(url), std::move(signature), "the top level"));
    }
    return manifest;
}

Result<PlatformEntry> find_platform_entry(const ReleaseManifest& manifest,
                                          std::span<const std::string> keys) {
    if (manifest.platforms) {
        // Keys are tried in the given order and the first one present wins. A platforms table with
        // no matching key fails even when top-level fields were given, since those are not kept.
        for (const std::string& key : keys) {
            if (const auto found = manifest.platforms->find(key);
                found != manifest.platforms->end()) {
                return found->second;
            }
        }
        std::string tried;
        // Lists every key tried, so keys a and b give "`a`, `b`".
        for (const std::string& key : keys) {
            tried += (tried.empty() ? "`" : ", `") + key + "`";
        }
        return fail("the release manifest has no entry for this platform; tried " + tried);
    }
    if (manifest.top_level) {
        return *manifest.top_level;
    }
    return fail(
        "the release manifest has neither `platforms` nor a top-level `url` and `signature`");
}

}  // namespace vorn::updater
