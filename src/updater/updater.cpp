/*
 * Implements the facility's network steps, each a call to update::http_get with head and body
 * callbacks built by request_for from the config. make_updater checks the executable path before
 * an Updater can exist. updater_check fills the endpoint template, fetches and parses the manifest
 * and picks the platform entry. updater_download_and_install downloads through download_update,
 * verifies the minisign signature with the configured key and hands the bytes to the installer.
 */
#include "updater/updater.h"

#include <array>

#include "base/url/url.h"
#include "config/build_settings.h"
#include "platform/update/minisign.h"
#include "updater/manifest.h"

namespace vorn::updater {
namespace {

// Built during static initialization; UPDATER_USER_AGENT views it, so it must stay defined above
// that line in this file.
const std::string AGENT = std::string("vorn-updater/") + config::build::APP_VERSION;

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // The search resumes after the inserted value, so a value that itself contains the placeholder
    // is not replaced again and the loop moves forward each time.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

bool has_header(const std::vector<update::HttpHeader>& headers, std::string_view name) {
    // Reuses the response head's own header lookup on a throwaway head, so request headers are
    // matched by the same rules as response headers.
    update::HttpResponseHead probe;
    probe.headers = headers;
    return probe.header(name).has_value();
}

std::vector<update::HttpHeader> with_accept(std::vector<update::HttpHeader> headers,
                                            std::string_view accept) {
    if (!has_header(headers, "Accept")) {
        headers.push_back({"Accept", std::string(accept)});
    }
    return headers;
}

update::HttpRequest request_for(const Updater& updater, std::string url,
                                std::vector<update::HttpHeader> headers) {
    return update::HttpRequest{.url = std::move(url),
                               .headers = std::move(headers),
                               .user_agent = std::string(UPDATER_USER_AGENT),
                               .connect_timeout = updater.config().limits.connect,
                               .extra_ca_pem = updater.config().extra_ca_pem};
}

}  // namespace

const std::string_view UPDATER_USER_AGENT = AGENT;

Result<Updater> make_updater(UpdaterConfig config) {
    const std::filesystem::path& executable = config.installer.executable;
    // Examples: an empty path fails here; "app" has no parent path and "/opt/app/" has no
    // filename, so both fail the next test.
    if (executable.empty()) {
        return fail("the path of the running executable is unknown");
    }
    if (!executable.has_parent_path() || !executable.has_filename()) {
        return fail("the running executable `" + executable.string() +
                    "` has no containing folder");
    }
    return Updater(std::move(config));
}

std::string encode_version_for_address(std::string_view version) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : version) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: "1.0.0+build.5" becomes "1.0.0%2Bbuild.5"; '+' is encoded because a query
        // reader may take it for a space. Bytes from 0x80 up are encoded one at a time, so a
        // multibyte UTF-8 character gives several %XX groups.
        if (byte < 0x20 || byte == 0x7F || byte >= 0x80 || c == '+') {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string endpoint_address(const Updater& updater) {
    const UpdaterConfig& config = updater.config();
    const std::string version = encode_version_for_address(config.current_version.to_string());
    // Both spellings are listed because the endpoint is stored parsed and its href may carry the
    // braces percent-encoded. Only the version is encoded; target, arch and installer kind are
    // inserted as they are.
    const std::array<std::pair<std::string_view, std::string_view>, 8> replacements = {{
        {"%7B%7Bcurrent_version%7D%7D", version},
        {"%7B%7Btarget%7D%7D", config.platform.target},
        {"%7B%7Barch%7D%7D", config.platform.arch},
        {"%7B%7Bbundle_type%7D%7D", config.platform.installer_kind},
        {"{{current_version}}", version},
        {"{{target}}", config.platform.target},
        {"{{arch}}", config.platform.arch},
        {"{{bundle_type}}", config.platform.installer_kind},
    }};
    std::string address = config.settings.endpoint.href();
    for (const auto& [placeholder, value] : replacements) {
        replace_all(address, placeholder, value);
    }
    return address;
}

Result<std::optional<AvailableUpdate>> updater_check(const Updater& updater) {
    const UpdaterConfig& config = updater.config();
    const std::string text = endpoint_address(updater);
    // The filled address is parsed and checked again, since a substituted value can change what
    // the template alone allowed.
    auto address = url::parse_url(text);
    if (!address) {
        return fail("the update endpoint `" + text + "` is no valid address: " + address.error());
    }
    VORN_TRY(check_https_address(*address));

    bool no_content = false;
    std::string body;
    // 204 sets no_content and is accepted; any other status outside 200 to 299 fails the request
    // with the status text.
    const auto on_head = [&no_content](const update::HttpResponseHead& head) -> Result<void> {
        if (head.status == 204) {
            no_content = true;
            return {};
        }
        if (head.status < 200 || head.status > 299) {
            return fail("could not fetch a valid release from the update endpoint: status " +
                        update::status_text(head));
        }
        return {};
    };
    const auto on_body = [&body](std::span<const std::uint8_t> chunk) -> Result<update::BodyNext> {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return update::BodyNext::more;
    };
    update::HttpRequest request =
        request_for(updater, address->href(), with_accept(config.headers, "application/json"));
    request.total_timeout = config.limits.check;
    VORN_TRY(update::http_get(request, on_head, on_body));
    if (no_content) {
        return std::nullopt;
    }

    const ReleaseManifest manifest = VORN_TRY(parse_release_manifest(body));
    const std::string base = config.platform.target + "-" + config.platform.arch;
    // The more specific key is listed first: with target "t", arch "a" and installer kind "k" the
    // keys are "t-a-k", then "t-a".
    const std::array<std::string, 2> keys = {base + "-" + config.platform.installer_kind, base};
    // The entry is looked up before the versions are compared, so a manifest without this platform
    // fails even when its version is not newer.
    PlatformEntry entry = VORN_TRY(find_platform_entry(manifest, keys));
    if (!(manifest.version > config.current_version)) {
        return std::nullopt;
    }
    return AvailableUpdate{.version = manifest.version.to_string(),
                           .notes = manifest.notes,
                           .download_url = std::move(entry.url),
                           .signature = std::move(entry.signature),
                           .headers = config.headers};
}

std::optional<std::uint64_t> download_total(std::optional<std::string_view> content_length) {
    if (!content_length) {
        return std::nullopt;
    }
    std::string_view digits = *content_length;
    // Examples: "+42" gives 42; "" and "+" give nothing, and so does "4 2".
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t total = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Overflow test before multiplying: "18446744073709551615" fits exactly, while
        // "18446744073709551616" fails at its last digit, where total 1844674407370955161 exceeds
        // (2^64 - 1 - 6) / 10.
        if (total > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        total = total * 10 + digit;
    }
    return total;
}

Result<update::DownloadBuffer> download_update(const Updater& updater,
                                               const AvailableUpdate& update,
                                               const ChunkCallback& on_chunk,
                                               const DownloadedCallback& on_downloaded) {
    auto address = url::parse_url(update.download_url);
    if (!address) {
        return fail("the download address `" + update.download_url +
                    "` is no valid address: " + address.error());
    }
    VORN_TRY(check_https_address(*address));

    std::optional<std::uint64_t> total;
    update::DownloadBuffer download;
    const auto on_head = [&total](const update::HttpResponseHead& head) -> Result<void> {
        if (head.status < 200 || head.status > 299) {
            return fail("the download request failed with status " + update::status_text(head));
        }
        // A missing or unreadable Content-Length leaves total empty, and the download then runs to
        // the end of the connection.
        total = download_total(head.header("Content-Length"));
        return {};
    };
    // A total is the body's length: bytes after it are no part of the body, and a body that
    // ends before it is a failed download.
    const auto on_body = [&](std::span<const std::uint8_t> chunk) -> Result<update::BodyNext> {
        // The subtraction cannot go below zero because the download never grows past total.
        // Example: total 100 with 90 held, so a 25-byte piece is cut to 10 and the download is
        // done.
        if (total && *total - download.size() < chunk.size()) {
            chunk = chunk.first(static_cast<std::size_t>(*total - download.size()));
        }
        if (!chunk.empty()) {
            on_chunk(chunk.size(), total);
            VORN_TRY(download.append(chunk));
        }
        // Answering done at exactly total stops reading, so bytes past the declared length are
        // never taken.
        return total && download.size() == *total ? update::BodyNext::done : update::BodyNext::more;
    };
    // A Content-Length that is no number gives no total but does not end the download.
    update::HttpRequest request = request_for(
        updater, address->href(), with_accept(update.headers, "application/octet-stream"));
    request.read_to_end = true;
    // No bound on the whole: a large download on a slow line may take long, as long as it moves.
    request.stall_timeout = updater.config().limits.download_stall;
    VORN_TRY(update::http_get(request, on_head, on_body));
    // A connection that closes before the total fails here; without a total, any length is
    // accepted.
    if (total && download.size() < *total) {
        return fail("the download ended after " + std::to_string(download.size()) + " of " +
                    std::to_string(*total) + " bytes");
    }
    on_downloaded();
    return download;
}

Result<void> updater_download_and_install(const Updater& updater, const AvailableUpdate& update,
                                          const ChunkCallback& on_chunk,
                                          const DownloadedCallback& on_downloaded) {
    const update::DownloadBuffer download =
        VORN_TRY(download_update(updater, update, on_chunk, on_downloaded));
    // Decoding and verification run after the whole download and before install_executable, so a
    // bad signature returns before any installer starts.
    const update::MinisignSignature signature =
        VORN_TRY(update::decode_minisign_signature(update.signature));
    VORN_TRY(update::verify_minisign(download.bytes(), updater.config().settings.key, signature));
    return update::install_executable(download.bytes(), updater.config().installer);
}

}  // namespace vorn::updater
