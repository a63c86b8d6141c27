#pragma once
// The update facility: asks the update endpoint for a newer release, downloads it with progress
// callbacks, checks its minisign signature and starts its installer.
//
// Every operation here blocks its thread on the network, within its NetworkLimits: run it on the
// async runtime's pool for blocking work, never on a worker or the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/semver/semver.h"
#include "platform/update/download_buffer.h"
#include "platform/update/http.h"
#include "platform/update/installer.h"
#include "updater/settings.h"

namespace vorn::updater {

// The facility's own user agent on every request: "vorn-updater/" and the project version.
extern const std::string_view UPDATER_USER_AGENT;

// How long the facility waits on the network before the step fails with the client's reason.
// A download has no bound on the whole: it goes on as long as bytes keep arriving.
struct NetworkLimits {
    std::chrono::milliseconds connect{30'000};  // to be connected, the TLS handshake included
    std::chrono::milliseconds check{60'000};    // the check's whole request and answer
    // A download that receives no byte for this long.
    std::chrono::milliseconds download_stall{30'000};
};

struct UpdaterConfig {
    PluginSettings settings;
    semver::SemVer current_version;
    update::Platform platform = update::this_platform();
    std::vector<update::HttpHeader> headers;  // configured request headers (the program sets none)
    update::InstallerTarget installer;        // the running executable
    NetworkLimits limits;                     // the defaults but in tests
    // Tests only: one more trusted certificate (PEM) beside the system's store.
    std::optional<std::string> extra_ca_pem;
};

class Updater {
  public:
    const UpdaterConfig& config() const { return m_config; }

  private:
    friend Result<Updater> make_updater(UpdaterConfig config);
    explicit Updater(UpdaterConfig config) : m_config(std::move(config)) {}
    UpdaterConfig m_config;
};

// Fails when the running executable is unknown (empty path) or has no containing folder.
Result<Updater> make_updater(UpdaterConfig config);

// An offered release newer than the running version.
struct AvailableUpdate {
    std::string version;  // canonical semantic-version text ("v0.2.0" in the manifest: "0.2.0")
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature;                    // base64 of the minisign signature text
    std::vector<update::HttpHeader> headers;  // the updater's configured headers, for the download
};

// The endpoint address with its placeholders filled, path-encoded forms first:
// "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D",
// "%7B%7Bbundle_type%7D%7D", then "{{current_version}}", "{{target}}", "{{arch}}",
// "{{bundle_type}}".
std::string endpoint_address(const Updater& updater);

// The version text as it goes into an address: control characters, '+' and non-ASCII bytes
// percent-encoded.
std::string encode_version_for_address(std::string_view version);

// One GET of the endpoint with "Accept: application/json" (unless an Accept header is
// configured). 204: no update. Another 2xx: the manifest, whose platform entry must exist
// whatever its version; an update only when its version is greater than the running one.
Result<std::optional<AvailableUpdate>> updater_check(const Updater& updater);

// `total` of the download: the Content-Length value when it is an optional '+' and one or more
// decimal digits whose number fits in 64 bits; nothing otherwise.
std::optional<std::uint64_t> download_total(std::optional<std::string_view> content_length);

// Runs before each piece of the body is added to the download, with its length and the total.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
// Runs once when the whole body has arrived; never for a failed download.
using DownloadedCallback = std::function<void()>;

// The download of `update`, with "Accept: application/octet-stream" unless an Accept header is
// configured. A status outside 200 to 299 fails before any callback runs. With a total, the body
// is that many bytes: what follows is not read, and a body that ends sooner fails the download.
// Without one, the body lasts until the connection ends.
Result<update::DownloadBuffer> download_update(const Updater& updater,
                                               const AvailableUpdate& update,
                                               const ChunkCallback& on_chunk,
                                               const DownloadedCallback& on_downloaded);

// Downloads `update`, checks it against its signature with the configured public key, and
// starts its installer (installer.h). On Linux it returns once the new executable is in place;
// on Windows a successful start ends the process. Nothing is started when a step fails.
Result<void> updater_download_and_install(const Updater& updater, const AvailableUpdate& update,
                                          const ChunkCallback& on_chunk,
                                          const DownloadedCallback& on_downloaded);

}  // namespace vorn::updater
