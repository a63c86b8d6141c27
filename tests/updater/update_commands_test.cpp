// The two update commands as the page calls them: through the dispatcher, against a real HTTPS
// server on loopback, with signatures made by minisign.

#include <gtest/gtest.h>

#include "base/json/writer.h"

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "base/json/record_writer.h"
#include "base/semver/semver.h"
#include "commands/dispatch.h"
#include "platform/webshell/app_core.h"
#include "support/fake_app.h"
#include "support/update_server.h"
#include "updater/update_check.h"
#include "updater/update_progress.h"

namespace vorn::updater {
namespace {

using testing::HttpsTestServer;
using testing::MinisignKey;
using testing::read_file;
using testing::TempTree;
using testing::write_file;

// The request path the fixture's endpoint template expands to for a running 0.1.9 on linux x86_64.
// The check route is keyed by this text.
constexpr const char* CHECK_PATH =
    "/api/desktop/update?target=linux&arch=x86_64&current_version=0.1.9";
// The payload that ReportUpdateDownloaded emits once a download has completed. It is the last
// progress event, even when verification then fails.
constexpr const char* INSTALLING = R"({"stage":"installing","downloaded":0,"total":null})";

class UpdateCommands : public ::testing::Test {
  protected:
    // Configures the fake app as a shipped build would be. The endpoint template with all three
    // placeholders points at the loopback server, the key is the fixture's minisign key, the
    // package version 0.1.9 makes the check request CHECK_PATH, and the server's self-signed
    // certificate is trusted.
    UpdateCommands() {
        app.config().plugin_settings["updater"] =
            R"({"endpoints":[)" +
            json::to_json_text(server.url("/api/desktop/update?target={{target}}&arch={{arch}}&"
                                          "current_version={{current_version}}")) +
            R"(],"pubkey":)" + json::to_json_text(key.public_key_base64()) +
            R"(,"windows":{"installMode":"passive"}})";
        app.package().version = *semver::parse_semver("0.1.9");
        app.trust_update_certificate(server.certificate());
        // The install target lives in the test's own folder and holds a known marker text, so
        // tests can tell by its content whether it was replaced.
        app.set_executable(folder / "vorn-ai-desktop");
        write_file(folder / "vorn-ai-desktop", "the running version");
    }

    // Calls `command` with `arguments` through the dispatcher; gives the answer's JSON text.
    std::string call(const std::string& command, const std::string& arguments = "{}") {
        // make_call gives the call to dispatch and an answer object that is settled when the
        // command responds.
        auto [call, answer] = app.make_call(command, arguments);
        EXPECT_TRUE(commands::dispatch_command(std::move(call)));
        // The commands answer asynchronously. Thirty seconds bounds a hang, so the test fails
        // instead of blocking forever.
        EXPECT_TRUE(answer->wait(std::chrono::seconds(30))) << command << " never answered";
        // A settle_count of 1 means the command answered exactly once.
        EXPECT_EQ(answer->settle_count, 1);
        if (!answer->response) {
            return "(no answer)";
        }
        // Prefixing rejections with `rejected ` lets one string comparison check both the outcome
        // and the text.
        return (answer->response->rejected ? "rejected " : "") + answer->response->json_text;
    }

    // Replaces every route. CHECK_PATH answers with `manifest`, and `more_routes` is appended
    // inside the same object, so it must begin with a comma.
    void offer(const std::string& manifest, const std::string& more_routes = "") {
        server.set_routes("{" + json::to_json_text(CHECK_PATH) + R"(:{"body":)" +
                          json::to_json_text(manifest) + "}" + more_routes + "}");
    }
    // Offers 0.2.0 for linux-x86_64 at /bin, which serves `body_file` with `route_extra`.
    void offer_download(const std::filesystem::path& body_file,
                        const std::string& route_extra = "") {
        // The manifest embeds `signature` as it stands at this call, so tests assign it before
        // calling. route_extra is spliced into the /bin route object and also needs a leading
        // comma.
        offer(R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":")" + server.url("/bin") +
                  R"(","signature":")" + signature + R"("}}})",
              R"(,"/bin":{"body_file":)" + json::to_json_text(body_file.string()) + route_extra +
                  "}");
    }

    // Collects the payloads of all events so far. It checks that each one is a progress event sent
    // without a target webview.
    std::vector<std::string> payloads() {
        std::vector<std::string> out;
        for (const auto& event : app.events()) {
            EXPECT_EQ(event.name, "vorn://desktop-update-progress");
            EXPECT_FALSE(event.webview) << "every page gets the events";
            out.push_back(event.payload_json);
        }
        return out;
    }

    // Compares the whole request path, query included, so CHECK_PATH matches only check requests.
    std::size_t requests_to(std::string_view path) {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }

    // The constructor body reads server, key and folder; all members are constructed before it
    // runs, whatever their order here.
    testing::FakeApp app;
    HttpsTestServer server;
    MinisignKey key;
    TempTree folder;
    // Empty until a test signs a file. offer_download writes it into the manifest as it is.
    std::string signature;
};

// With 0.1.9 running, these cases cover each outcome. An equal or older prerelease answers null. A
// newer prerelease or a `v`-prefixed version answers with its version and notes. Null notes take
// the default text, while empty notes are kept and escapes survive. A manifest without a linux
// entry is rejected with the keys that were tried.
TEST_F(UpdateCommands, CheckAnswers) {
    const std::string linux_entry =
        R"("platforms":{"linux-x86_64":{"url":"https://dl.example/a","signature":"s"}})";
    const struct {
        std::string manifest;
        std::string answer;
    } cases[] = {
        {R"({"version":"0.1.9",)" + linux_entry + "}", "null"},
        {R"({"version":"0.1.9-beta.1",)" + linux_entry + "}", "null"},
        {R"({"version":"0.1.10-beta.1",)" + linux_entry + "}",
         R"({"version":"0.1.10-beta.1","notes":"Perbaikan dan peningkatan Vorn AI Desktop."})"},
        {R"({"version":"v0.2.0","notes":null,)" + linux_entry + "}",
         R"({"version":"0.2.0","notes":"Perbaikan dan peningkatan Vorn AI Desktop."})"},
        {R"({"version":"0.2.0","notes":"",)" + linux_entry + "}",
         R"({"version":"0.2.0","notes":""})"},
        {R"({"version":"0.2.0","notes":"Baru: \"kutip\"\nbaris\t/é",)" + linux_entry + "}",
         R"({"version":"0.2.0","notes":"Baru: \"kutip\"\nbaris\t/é"})"},
        {R"({"version":"0.0.1","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})",
         "rejected \"Pembaruan belum dapat diperiksa: the release manifest has no entry for this "
         "platform; tried `linux-x86_64-bin`, `linux-x86_64`\""},
    };
    for (const auto& c : cases) {
        offer(c.manifest);
        // Unknown arguments to the check command are accepted and ignored.
        EXPECT_EQ(call("desktop_check_for_update", R"({"ignored":[1,2]})"), c.answer) << c.manifest;
    }
    // A 204 from the endpoint means no update, while an error status becomes a rejection that
    // names the status line.
    server.set_routes("{" + json::to_json_text(CHECK_PATH) + R"(:{"status":204}})");
    EXPECT_EQ(call("desktop_check_for_update"), "null");
    server.set_routes("{" + json::to_json_text(CHECK_PATH) + R"(:{"status":404,"body":"gone"}})");
    EXPECT_EQ(call("desktop_check_for_update"),
              "rejected \"Pembaruan belum dapat diperiksa: could not fetch a valid release from "
              "the update endpoint: status 404 Not Found\"");
    // The check command never sends progress events.
    EXPECT_TRUE(app.events().empty());
    // Two requests beyond the table come from the 204 and 404 calls, so every call asks the server
    // anew.
    EXPECT_EQ(requests_to(CHECK_PATH), std::size(cases) + 2) << "one request per call";
}

// Nothing of the process's own (its command line, its files under /proc) goes into a check:
// CheckAnswers again in a mount namespace whose /proc is an empty folder. Not in a sanitizer
// build, whose runtime cannot start without /proc.
#if !defined(__SANITIZE_ADDRESS__)
TEST(UpdateCheck, NeedsNothingOfTheProcessUnderProc) {
    // The probe tries once to create a mount namespace. If the process lacks that right, the test
    // is skipped instead of failed.
    if (std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "this process may not make a mount namespace";
    }
    // The binary's path is read before entering the namespace, so the child can be started by that
    // path.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Inside a private mount namespace, /proc is covered with an empty tmpfs. This same binary is
    // then exec'd with a filter that runs only CheckAnswers; sh receives the binary path as $0.
    const std::string command =
        "unshare -m --propagation private sh -c 'mount -t tmpfs none /proc && exec \"$0\" "
        "--gtest_filter=UpdateCommands.CheckAnswers' '" +
        self + "'";
    // The exit status is 0 only if CheckAnswers passed while /proc was empty.
    EXPECT_EQ(std::system(command.c_str()), 0);
}
#endif

// Settings that fail to parse make both commands reject with their own prefix before any network
// access.
TEST_F(UpdateCommands, UnusableSettingsStopBeforeAnyRequest) {
    app.config().plugin_settings["updater"] = R"({"endpoints":[]})";
    const std::string check = call("desktop_check_for_update");
    EXPECT_TRUE(
        check.starts_with("rejected \"Pemeriksa pembaruan tidak dapat dimulai: invalid "
                          "updater settings: "))
        << check;
    // A well-formed expectedVersion is given, so the rejection can only come from the settings.
    const std::string install = call("desktop_install_update", R"({"expectedVersion":"0.2.0"})");
    EXPECT_TRUE(
        install.starts_with("rejected \"Pemasang pembaruan tidak dapat dimulai: invalid "
                            "updater settings: "))
        << install;
    EXPECT_TRUE(server.requests().empty());
}

// expectedVersion must match the offered version text exactly. A `v` prefix, surrounding spaces,
// missing parts, a prerelease and build metadata are each refused after a check.
TEST_F(UpdateCommands, InstallRefusesAnyOtherVersionText) {
    // A real ELF executable is served, so the version comparison is the only thing left to refuse.
    write_file(server.file("new"), read_file("/bin/true"));
    offer_download(server.file("new"));
    for (const char* expected : {"v0.2.0", "0.2.0 ", " 0.2.0", "0.2", "0.2.0-rc.1", "0.2.0+b"}) {
        EXPECT_EQ(call("desktop_install_update",
                       std::string(R"({"expectedVersion":)") + json::to_json_text(expected) + "}"),
                  "rejected \"Versi terbaru berubah menjadi 0.2.0. Periksa pembaruan kembali.\"")
            << expected;
    }
    // A missing, null or non-string expectedVersion fails argument decoding.
    for (const char* arguments :
         {"{}", R"({"expectedVersion":null})", R"({"expectedVersion":2})"}) {
        const std::string answer = call("desktop_install_update", arguments);
        EXPECT_TRUE(answer.starts_with(
            "rejected \"invalid args `expectedVersion` for command `desktop_install_update`: "))
            << answer;
    }
    EXPECT_EQ(requests_to("/bin"), 0u);
    // The first loop makes six checks, one per version text. The three argument errors are refused
    // before any request.
    EXPECT_EQ(requests_to(CHECK_PATH), 6u) << "argument errors ask nothing";
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(read_file(folder / "vorn-ai-desktop"), "the running version");
}

TEST_F(UpdateCommands, InstallWithNothingOrNoManifestToInstall) {
    // The install command checks first. A 204 means nothing is left to install, and a 500 becomes
    // the check's failure text; neither sends an event.
    server.set_routes("{" + json::to_json_text(CHECK_PATH) + R"(:{"status":204}})");
    EXPECT_EQ(call("desktop_install_update", R"({"expectedVersion":"0.2.0"})"),
              "rejected \"Pembaruan tidak lagi tersedia. Versi aplikasi mungkin sudah terbaru.\"");
    server.set_routes("{" + json::to_json_text(CHECK_PATH) + R"(:{"status":500}})");
    EXPECT_EQ(call("desktop_install_update", R"({"expectedVersion":"0.2.0"})"),
              "rejected \"Pembaruan belum dapat diperiksa: could not fetch a valid release from "
              "the update endpoint: status 500 Internal Server Error\"");
    EXPECT_TRUE(app.events().empty());
}

TEST_F(UpdateCommands, AFailedDownloadSendsNoEvent) {
    // This manifest uses the top-level url/signature form. The 404 on the download is rejected
    // before any progress is reported.
    offer(R"({"version":"0.2.0","url":")" + server.url("/missing") + R"(","signature":"s"})");
    EXPECT_EQ(call("desktop_install_update", R"({"expectedVersion":"0.2.0"})"),
              "rejected \"Pembaruan gagal dipasang: the download request failed with status 404 "
              "Not Found\"");
    EXPECT_TRUE(app.events().empty());
}

TEST_F(UpdateCommands, ADownloadEndingBeforeItsLengthIsNotInstalled) {
    write_file(server.file("short"), std::string(20, 'x'));
    // The route announces 35 bytes but ends after 20, which arrive as two pieces of 10.
    offer_download(server.file("short"), R"(,"content_length":"35","pieces":[10])");
    EXPECT_EQ(call("desktop_install_update", R"({"expectedVersion":"0.2.0"})"),
              "rejected \"Pembaruan gagal dipasang: the download ended after 20 of 35 bytes\"");
    // Each piece that arrived is still reported. The end-of-download report, which would emit
    // INSTALLING, never comes.
    EXPECT_EQ(payloads(), (std::vector<std::string>{
                              R"({"stage":"downloading","downloaded":10,"total":35})",
                              R"({"stage":"downloading","downloaded":20,"total":35})",
                          }))
        << "no installing event";
    EXPECT_EQ(read_file(folder / "vorn-ai-desktop"), "the running version");
}

TEST_F(UpdateCommands, ProgressOfA35ByteDownloadInThreePieces) {
    std::string body(35, '\0');
    // Bytes 'A'+0 through 'A'+34 make a body that a real signature covers but that has no ELF
    // header.
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('A' + i);
    }
    write_file(server.file("body"), body);
    signature = key.sign(server.file("body"));
    offer_download(server.file("body"), R"(,"pieces":[10,20,5])");
    // The signature holds, so the refusal comes from the installer check that follows
    // verification.
    EXPECT_EQ(call("desktop_install_update", R"({"expectedVersion":"0.2.0"})"),
              "rejected \"Pembaruan gagal dipasang: the download is no installer known on this "
              "system: not an ELF file\"");
    // downloaded accumulates piece lengths: 10, then 10+20=30, then 30+5=35, each with the
    // announced total of 35, followed by INSTALLING.
    EXPECT_EQ(payloads(), (std::vector<std::string>{
                              R"({"stage":"downloading","downloaded":10,"total":35})",
                              R"({"stage":"downloading","downloaded":30,"total":35})",
                              R"({"stage":"downloading","downloaded":35,"total":35})",
                              INSTALLING,
                          }));
    EXPECT_EQ(read_file(folder / "vorn-ai-desktop"), "the running version");
}

TEST_F(UpdateCommands, BadSignaturesAndEmptyBodiesStartNothing) {
    write_file(server.file("new"), read_file("/bin/true"));
    write_file(server.file("empty"), "");
    // A fresh MinisignKey, not the one in the settings, signs the file.
    signature = MinisignKey().sign(server.file("new"));
    offer_download(server.file("new"));
    const std::string other_key = call("desktop_install_update", R"({"expectedVersion":"0.2.0"})");
    EXPECT_TRUE(other_key.starts_with(
        "rejected \"Pembaruan gagal dipasang: the signature was made with key "))
        << other_key;
    // Verification comes after the download completes, so INSTALLING is still the last event when
    // the key differs.
    EXPECT_EQ(payloads().back(), INSTALLING);

    signature = key.sign(server.file("new"));
    offer_download(server.file("empty"));
    // Counts the earlier events, so only the second call's events are compared below.
    const std::size_t before = app.events().size();
    EXPECT_EQ(call("desktop_install_update", R"({"expectedVersion":"0.2.0"})"),
              "rejected \"Pembaruan gagal dipasang: the signature does not match the downloaded "
              "data\"");
    const auto events = payloads();
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before),
                                       events.end()),
              std::vector<std::string>{INSTALLING})
        << "an empty body: no downloading event, one installing event";
    // Neither failure restarted the program or changed the running executable.
    EXPECT_EQ(app.restarts(), 0);
    EXPECT_EQ(read_file(folder / "vorn-ai-desktop"), "the running version");
}

// A valid signature over an ELF executable replaces the running file and restarts the program. A
// second run with a failing restart reports that the new version is installed but could not be
// started.
TEST_F(UpdateCommands, ASignedExecutableIsInstalledAndTheProgramRestarts) {
    const std::string new_version = read_file("/bin/true");
    write_file(server.file("new"), new_version);
    signature = key.sign(server.file("new"));
    offer_download(server.file("new"));
    // The test's shell comes back from its restart; a real one never does, and the call stays
    // unanswered until the responder is dropped.
    EXPECT_EQ(call("desktop_install_update", R"({"expectedVersion":"0.2.0"})"),
              "rejected \"command desktop_install_update ended without an answer\"");
    // restarts counts the restart requests that reached the fake app.
    EXPECT_EQ(app.restarts(), 1);
    EXPECT_EQ(read_file(folder / "vorn-ai-desktop"), new_version);
    EXPECT_EQ(payloads().back(), INSTALLING);

    // The fake restart now returns this error, and the command turns it into a rejection instead
    // of leaving the call unanswered.
    app.set_restart_result(fail("No such file or directory (os error 2)"));
    EXPECT_EQ(call("desktop_install_update", R"({"expectedVersion":"0.2.0"})"),
              "rejected \"Pembaruan gagal dipasang: versi baru sudah terpasang, tetapi program "
              "tidak dapat dimulai ulang: No such file or directory (os error 2)\"");
}

// ReportUpdateChunk adds each length to `downloaded` and sends the sum with the total unchanged.
// The sum stops at the largest uint64 instead of wrapping: max-10 plus 100 gives max, and adding 1
// more stays max.
TEST(UpdateProgressEvents, PayloadsAndTheSaturatingCounter) {
    testing::FakeApp app;
    ReportUpdateChunk chunk{app.handle()};
    chunk(0, std::nullopt);
    chunk(7, 18446744073709551615u);
    // Puts the counter just below its top, so the next call saturates it.
    chunk.downloaded = std::numeric_limits<std::uint64_t>::max() - 10;
    chunk(100, 42);
    chunk(1, std::nullopt);
    ReportUpdateDownloaded downloaded{app.handle()};
    // The second call sends nothing. The first call gives up the app handle, as checked below.
    downloaded();
    downloaded();
    std::vector<std::string> payloads;
    for (const auto& event : app.events()) {
        payloads.push_back(event.payload_json);
    }
    EXPECT_EQ(payloads,
              (std::vector<std::string>{
                  R"({"stage":"downloading","downloaded":0,"total":null})",
                  R"({"stage":"downloading","downloaded":7,"total":18446744073709551615})",
                  R"({"stage":"downloading","downloaded":18446744073709551615,"total":42})",
                  R"({"stage":"downloading","downloaded":18446744073709551615,"total":null})",
                  INSTALLING,
              }));
    EXPECT_FALSE(downloaded.app) << "its one call gives its handle up";
    EXPECT_EQ(json::to_json(std::optional<UpdateInfo>()), "null");
    EXPECT_EQ(json::to_json(UpdateInfo{"1.0.0", "a\u0001b\\"}),
              R"({"version":"1.0.0","notes":"a\u0001b\\"})");
}

}  // namespace
}  // namespace vorn::updater
