// One update download as desktop_install_update makes it: the facility's HTTPS download with the
// command's own progress callbacks (one compact JSON event per piece, to a test shell that keeps
// them), then the minisign check of the whole download. Prints one JSON line of figures.
//
//   bench_update URL CA_PEM_FILE SIGNATURE_B64_FILE PUBKEY_B64

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "config/app_config.h"
#include "platform/update/minisign.h"
#include "support/fake_app.h"
#include "updater/update_progress.h"
#include "updater/updater.h"

namespace {

// Reads the whole file as raw bytes, in binary mode with no newline translation; both the CA
// bundle and the signature text come through here.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The peak resident memory of this process so far, in KiB (VmHWM).
long peak_rss_kib() {
    // The VmHWM line reads like "VmHWM:    51234 kB". After the six-character tag, stol skips the
    // spaces and stops at " kB", giving 51234.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    // Gives -1 when no VmHWM line is found, and the printed figures then carry -1.
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorn;
    // Exactly four arguments are required; a wrong count exits with 2, apart from the 1 used for
    // failures.
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s URL CA_PEM_FILE SIGNATURE_B64_FILE PUBKEY_B64\n", argv[0]);
        return 2;
    }
    // The public key from the command line is spliced into the settings text as is, so it must
    // hold no quote or backslash for the JSON to stay valid.
    const std::string settings = std::string(R"({"endpoints":["https://localhost/u"],"pubkey":")") +
                                 argv[4] + R"(","windows":{"installMode":"passive"}})";
    auto parsed = updater::parse_plugin_settings(settings);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().c_str());
        return 1;
    }
    updater::UpdaterConfig config;
    config.settings = std::move(*parsed);
    config.current_version = *semver::parse_semver(config::APP_VERSION);
    config.installer.executable = "/nonexistent/vorn-ai-desktop";
    config.extra_ca_pem = read_file(argv[2]);
    const updater::Updater updater = *updater::make_updater(std::move(config));
    const updater::AvailableUpdate offered{
        .version = "0.2.0", .download_url = argv[1], .signature = read_file(argv[3])};

    // The fake app keeps every event the progress callbacks emit, so their count and the last
    // payload can be printed.
    testing::FakeApp app;
    // Taken after setup and before the download, so the later reading shows how far the download
    // raised the high-water mark.
    const long rss_before = peak_rss_kib();
    updater::ChunkCallback on_chunk = updater::ReportUpdateChunk{app.handle()};
    using Clock = std::chrono::steady_clock;
    Clock::time_point finished;
    // The completion callback stamps the time before forwarding to the reporter, so the timed span
    // ends when the download reports done and leaves out the report itself.
    updater::DownloadedCallback on_downloaded =
        [&, report = updater::ReportUpdateDownloaded{app.handle()}]() mutable {
            finished = Clock::now();
            report();
        };
    const auto started = Clock::now();
    auto download = updater::download_update(updater, offered, on_chunk, on_downloaded);
    if (!download) {
        std::fprintf(stderr, "download failed: %s\n", download.error().c_str());
        return 1;
    }
    // VmHWM never decreases, so this is at least rss_before.
    const long rss_downloaded = peak_rss_kib();
    const auto verify_started = Clock::now();
    // A signature that fails to decode becomes a failed result carrying the decode error, so
    // verified is false in that case too.
    const auto signature = update::decode_minisign_signature(offered.signature);
    const auto verified =
        signature
            ? update::verify_minisign(download->bytes(), updater.config().settings.key, *signature)
            : Result<void>(fail(signature.error()));
    const auto verify_finished = Clock::now();
    const auto events = app.events();
    // Throughput uses the download span only; verification has its own span, from verify_started
    // to verify_finished.
    const double seconds = std::chrono::duration<double>(finished - started).count();
    // last_event is the raw JSON payload of the final event, or null when none arrived, so the
    // printed line stays valid JSON.
    std::printf(
        R"({"bytes":%zu,"seconds":%.4f,"bytes_per_second":%.0f,"events":%zu,"last_event":%s,)"
        R"("verify_seconds":%.4f,"verified":%s,"peak_rss_kib_before":%ld,)"
        R"("peak_rss_kib_after_download":%ld})"
        "\n",
        download->size(), seconds, static_cast<double>(download->size()) / seconds, events.size(),
        events.empty() ? "null" : events.back().payload_json.c_str(),
        std::chrono::duration<double>(verify_finished - verify_started).count(),
        verified ? "true" : "false", rss_before, rss_downloaded);
    // Exits 0 only when the whole download verified against the key.
    return verified ? 0 : 1;
}
