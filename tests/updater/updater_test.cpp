/*
 * Exercises the updater library directly: checking the endpoint, downloading with progress
 * callbacks, and verifying and installing the download. UpdaterTest owns a loopback HTTPS server,
 * a minisign key and a temporary folder holding the running executable. config() joins these into
 * an UpdaterConfig for version 0.1.9, and make_updater turns that into the Updater that
 * updater_check, download_update and updater_download_and_install take. Each case swaps the
 * server's routes and records the chunk and end callbacks with a Recorder. It then inspects the
 * returned Result, the callbacks, the server's request log and the folder contents.
 */
#include "updater/updater.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include "base/json/writer.h"

#include <chrono>
#include <limits>
#include <map>
#include <thread>

#include "platform/update/base64.h"
#include "support/update_server.h"

namespace vorn::updater {
namespace {

using testing::HttpsTestServer;
using testing::MinisignKey;
using testing::read_file;
using testing::TempTree;
using testing::write_file;

// The path the default endpoint template expands to for a running 0.1.9 on linux x86_64.
constexpr const char* CHECK_PATH =
    "/api/desktop/update?target=linux&arch=x86_64&current_version=0.1.9";

// A route answering `status` with `body` (JSON text of the route object's other members in
// `extra`).
std::string route(const std::string& path, int status, const std::string& body,
                  const std::string& extra = "") {
    // `extra` is spliced after the body member without a separator, so it must begin with a comma.
    return json::to_json_text(path) + R"(:{"status":)" + std::to_string(status) + R"(,"body":)" +
           json::to_json_text(body) + extra + "}";
}

// Joins route members into one object. A comma goes before every entry after the first, since
// out.size() exceeds 1 once anything follows the opening brace.
std::string routes(std::initializer_list<std::string> entries) {
    std::string out = "{";
    for (const auto& entry : entries) {
        out += (out.size() > 1 ? "," : "") + entry;
    }
    return out + "}";
}

// The arguments of one chunk callback, comparable with == so whole sequences can be checked at
// once.
struct Chunk {
    std::size_t length;
    std::optional<std::uint64_t> total;
    bool operator==(const Chunk&) const = default;
};

class UpdaterTest : public ::testing::Test {
  protected:
    // Each test starts with a marker file where the executable lives, so an install and a refusal
    // can be told apart by its content.
    UpdaterTest() { write_file(dir / "vorn-ai-desktop", "the running version"); }

    // An updater for a running 0.1.9 whose endpoint template is `endpoint` (by default the
    // product's template on the test server).
    UpdaterConfig config(std::optional<std::string> endpoint = std::nullopt) {
        // The endpoint is JSON-quoted into valid settings that must still pass parsing. Tests that
        // need a plain http endpoint set settings.endpoint afterwards instead.
        const std::string json = R"({"endpoints":[)" +
                                 json::to_json_text(endpoint.value_or(server.url(
                                     "/api/desktop/update?target={{target}}&arch={{arch}}&"
                                     "current_version={{current_version}}"))) +
                                 R"(],"pubkey":)" + json::to_json_text(key.public_key_base64()) +
                                 R"(,"windows":{"installMode":"passive"}})";
        auto settings = parse_plugin_settings(json);
        EXPECT_TRUE(settings) << settings.error();
        UpdaterConfig config;
        config.settings = std::move(*settings);
        config.current_version = *semver::parse_semver("0.1.9");
        config.installer.executable = dir / "vorn-ai-desktop";
        // The server's self-signed certificate is the extra trusted one.
        // UnreachableAndUntrustedEndpointsFail removes it to see the refusal.
        config.extra_ca_pem = server.certificate();
        return config;
    }
    // Dereferences the result directly. MakeUpdater.NeedsTheRunningExecutable calls make_updater
    // itself to see its errors.
    Updater updater() { return *make_updater(config()); }

    // The download's callbacks, recorded.
    struct Recorder {
        // Every chunk, in arrival order.
        std::vector<Chunk> chunks;
        // How many times the end-of-download callback ran; a successful download expects 1, a
        // failed one 0.
        int downloaded = 0;
        ChunkCallback on_chunk() {
            // The callbacks capture `this`, so the Recorder must outlive the download call it is
            // given to.
            return [this](std::size_t length, std::optional<std::uint64_t> total) {
                // Fails the test if a chunk arrives after the end callback, which enforces that
                // every piece is reported before the end.
                EXPECT_EQ(downloaded, 0) << "a chunk after the end of the download";
                chunks.push_back({length, total});
            };
        }
        DownloadedCallback on_downloaded() {
            return [this] { ++downloaded; };
        }
    };

    // An update as a check would return it, with the download at `path` on the test server. The
    // notes and headers keep their defaults.
    AvailableUpdate offer(const std::string& path, std::string signature = "") {
        return AvailableUpdate{.version = "0.2.0",
                               .download_url = server.url(path),
                               .signature = std::move(signature)};
    }

    HttpsTestServer server;
    MinisignKey key;
    TempTree dir;
};

// Every placeholder is replaced wherever and however often it occurs. The version's `+` is
// percent-encoded so the build suffix survives in a query, and bundle_type becomes `bin` on this
// system.
TEST_F(UpdaterTest, EndpointPlaceholdersAreFilledInTheirOrder) {
    UpdaterConfig c =
        config(server.url("/u/{{target}}/{{arch}}/{{current_version}}/"
                          "{{bundle_type}}?t={{target}}&v={{current_version}}&"
                          "k={{bundle_type}}"));
    c.current_version = *semver::parse_semver("1.0.0-rc.1+build.5");
    const Updater u = *make_updater(std::move(c));
    EXPECT_EQ(endpoint_address(u), server.url("/u/linux/x86_64/1.0.0-rc.1%2Bbuild.5/bin"
                                              "?t=linux&v=1.0.0-rc.1%2Bbuild.5&k=bin"));
    // The control byte, `+` and both UTF-8 bytes of é become %XX. Digits, dots, `-` and even the
    // trailing space are left as they are.
    EXPECT_EQ(encode_version_for_address("1.2.3-\x01+\xC3\xA9 "), "1.2.3-%01%2B%C3%A9 ");
}

// Two checks give two identical GETs, each carrying the updater's own Accept and User-Agent
// headers.
TEST_F(UpdaterTest, TheCheckAsksOnceWithItsOwnHeadersEveryTime) {
    const std::string manifest =
        R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x.example/a","signature":"s"}}})";
    server.set_routes(routes({route(CHECK_PATH, 200, manifest)}));
    const Updater u = updater();
    for (int i = 0; i < 2; ++i) {
        const auto checked = updater_check(u);
        ASSERT_TRUE(checked) << checked.error();
        ASSERT_TRUE(*checked);
        EXPECT_EQ((*checked)->version, "0.2.0");
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u) << "nothing is cached";
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, CHECK_PATH);
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "vorn-updater/0.1.9");
    }
    // The same text as the User-Agent the requests carried.
    EXPECT_EQ(UPDATER_USER_AGENT, "vorn-updater/0.1.9");
}

// Only a 200 with a JSON manifest yields an update, and 204 means none. Other statuses name their
// status line, and a non-JSON, empty or trailing-text body fails as invalid JSON. A 302 whose
// Location is plain http fails with the request-error text.
TEST_F(UpdaterTest, EndpointAnswersOtherThanAManifest) {
    const struct {
        std::string route;
        std::optional<std::string> error;  // a part of it; nothing: no update
    } cases[] = {
        {route(CHECK_PATH, 204, ""), std::nullopt},
        {route(CHECK_PATH, 404, "{}"), "status 404 Not Found"},
        {route(CHECK_PATH, 500, "{}"), "status 500 Internal Server Error"},
        {route(CHECK_PATH, 200, "<html>maintenance</html>"), "not valid JSON"},
        {route(CHECK_PATH, 200, ""), "not valid JSON"},
        {route(CHECK_PATH, 200, R"({"version":"0.2.0"} trailing)"), "not valid JSON"},
        {route(CHECK_PATH, 302, "", R"(,"headers":[["Location","http://localhost/m"]])"),
         "the request to "},
    };
    for (const auto& c : cases) {
        server.set_routes(routes({c.route}));
        // A fresh Updater per case; the routes are replaced just before each check.
        const auto checked = updater_check(updater());
        if (!c.error) {
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_FALSE(*checked) << c.route;
            continue;
        }
        ASSERT_FALSE(checked) << c.route;
        EXPECT_NE(checked.error().find(*c.error), std::string::npos) << checked.error();
    }
}

// A closed port fails with the request prefix naming the address. Without the extra certificate
// the TLS handshake fails on the certificate, and no request reaches the server.
TEST_F(UpdaterTest, UnreachableAndUntrustedEndpointsFail) {
    // A port that was just free: nothing listens there.
    UpdaterConfig closed = config("https://127.0.0.1:1/api/desktop/update");
    const auto unreachable = updater_check(*make_updater(std::move(closed)));
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("the request to https://127.0.0.1:1/"))
        << unreachable.error();

    server.set_routes(routes({route(CHECK_PATH, 204, "")}));
    UpdaterConfig untrusted = config();
    // Drops only the extra certificate; the rest of the config stays valid.
    untrusted.extra_ca_pem.reset();
    const auto refused = updater_check(*make_updater(std::move(untrusted)));
    ASSERT_FALSE(refused) << "the test server's certificate is no one's but the test's";
    EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
    // The empty log shows that the refusal came before any request was sent.
    EXPECT_TRUE(server.requests().empty());
}

// Both the check and the download refuse an http address without contacting the server, and the
// end callback never runs.
TEST_F(UpdaterTest, PlainHttpIsNeverSpoken) {
    UpdaterConfig plain = config();
    // Set after config() because settings parsing already refuses http endpoints.
    plain.settings.endpoint =
        *url::parse_url("http://localhost:" + std::to_string(server.port()) + CHECK_PATH);
    const auto checked = updater_check(*make_updater(std::move(plain)));
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find("only https is accepted"), std::string::npos);

    Recorder recorder;
    AvailableUpdate offered = offer("/bin");
    offered.download_url = "http://localhost:" + std::to_string(server.port()) + "/bin";
    const auto downloaded =
        download_update(updater(), offered, recorder.on_chunk(), recorder.on_downloaded());
    ASSERT_FALSE(downloaded);
    EXPECT_NE(downloaded.error().find("only https is accepted"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(recorder.downloaded, 0);
}

// The manifest table: what each manifest gives for a running 0.1.9.
TEST_F(UpdaterTest, ManifestTable) {
    // `ours` is the plain platform key and `ours_kind` the key carrying the bundle type. `theirs`
    // holds two other platforms, with no trailing comma so it can end the object.
    const std::string ours = R"("linux-x86_64":{"url":"https://dl.example/plain","signature":"P"})";
    const std::string ours_kind =
        R"("linux-x86_64-bin":{"url":"https://dl.example/bin","signature":"B"})";
    const std::string theirs = R"("windows-x86_64":{"url":"https://dl.example/w","signature":"W"},)"
                               R"("darwin-aarch64":{"url":"https://dl.example/d","signature":"D"})";
    // A manifest whose only platform is `ours`. `rest` is appended after the platforms object and
    // must begin with a comma.
    const auto with = [&](const std::string& version, const std::string& rest = "") {
        return R"({"version":")" + version + R"(","platforms":{)" + ours + "}" + rest + "}";
    };
    // With 0.1.9 running, versions that are not newer give no update, and one or more leading
    // lowercase `v` are stripped while `V` is invalid. A prerelease of a later patch counts as
    // newer, and build metadata is kept. The `-bin` key wins over the plain one. Platform entries
    // take precedence over top-level url and signature, and unknown members are ignored. A
    // non-empty error means the check itself fails.
    const struct {
        std::string manifest;
        std::optional<std::string> version;  // offered; nothing: no update
        std::optional<std::string> notes;
        std::string url;
        std::string error;  // when not empty: the check fails with a text holding it
    } cases[] = {
        {with("0.1.9"), std::nullopt},
        {with("v0.1.9"), std::nullopt},
        {with("0.1.8"), std::nullopt},
        {with("0.0.99"), std::nullopt},
        {with("0.1.9-beta.1"), std::nullopt},
        {with("0.1.10-beta.1"), "0.1.10-beta.1", std::nullopt, "https://dl.example/plain"},
        {with("0.1.10-alpha.2"), "0.1.10-alpha.2", std::nullopt, "https://dl.example/plain"},
        {with("v0.2.0"), "0.2.0", std::nullopt, "https://dl.example/plain"},
        {with("vv0.2.0"), "0.2.0", std::nullopt, "https://dl.example/plain"},
        {with("1.0.0+build.7"), "1.0.0+build.7", std::nullopt, "https://dl.example/plain"},
        {with("0.2.0", R"(,"notes":"")"), "0.2.0", "", "https://dl.example/plain"},
        {with("0.2.0", R"(,"notes":null)"), "0.2.0", std::nullopt, "https://dl.example/plain"},
        {with("0.2.0", R"(,"notes":"say \"hi\"\nbye")"), "0.2.0", "say \"hi\"\nbye",
         "https://dl.example/plain"},
        {with("0.2.0", R"(,"pub_date":"2025-01-01T00:00:00Z","extra":[1])"), "0.2.0", std::nullopt,
         "https://dl.example/plain"},
        {R"({"version":"0.2.0","platforms":{)" + ours + "," + ours_kind + "}}", "0.2.0",
         std::nullopt, "https://dl.example/bin"},
        {R"({"version":"0.2.0","platforms":{)" + theirs + "}}", std::nullopt, std::nullopt, "",
         "no entry for this platform; tried `linux-x86_64-bin`, `linux-x86_64`"},
        {R"({"version":"0.0.1","platforms":{)" + theirs + "}}", std::nullopt, std::nullopt, "",
         "no entry for this platform"},
        {R"({"version":"0.2.0","url":"https://dl.example/top","signature":"T"})", "0.2.0",
         std::nullopt, "https://dl.example/top"},
        {R"({"version":"0.2.0","platforms":{)" + theirs +
             R"(},"url":"https://dl.example/top","signature":"T"})",
         std::nullopt, std::nullopt, "", "no entry for this platform"},
        // Beside "platforms" the top-level fields are not read as an entry: a stray one, or an
        // unusable address there, is no fault; a wrong type still is.
        {with("0.2.0", R"(,"url":"https://dl.example/top")"), "0.2.0", std::nullopt,
         "https://dl.example/plain"},
        {with("0.2.0", R"(,"signature":"T")"), "0.2.0", std::nullopt, "https://dl.example/plain"},
        {with("0.2.0", R"(,"url":"not a url","signature":"T")"), "0.2.0", std::nullopt,
         "https://dl.example/plain"},
        {with("0.2.0", R"(,"url":7)"), std::nullopt, std::nullopt, "", "`url` must be a string"},
        {with("0.2.0", R"(,"signature":[])"), std::nullopt, std::nullopt, "",
         "`signature` must be a string"},
        {R"({"version":"0.2.0","platforms":null,"url":"https://dl.example/top"})", std::nullopt,
         std::nullopt, "", "needs both `url` and `signature`"},
        {R"({"version":"0.2.0"})", std::nullopt, std::nullopt, "",
         "neither `platforms` nor a top-level"},
        {R"({"version":"0.2.0","url":"https://dl.example/top"})", std::nullopt, std::nullopt, "",
         "needs both `url` and `signature`"},
        {R"({"platforms":{)" + ours + "}}", std::nullopt, std::nullopt, "", "`version` is missing"},
        {with("0.2"), std::nullopt, std::nullopt, "", "`version`: invalid version"},
        {with("V0.2.0"), std::nullopt, std::nullopt, "", "`version`: invalid version"},
        {with("0.2.0-"), std::nullopt, std::nullopt, "", "`version`: invalid version"},
        {R"({"version":020,"platforms":{)" + ours + "}}", std::nullopt, std::nullopt, "",
         "not valid JSON"},
        {R"({"version":2,"platforms":{)" + ours + "}}", std::nullopt, std::nullopt, "",
         "`version` must be a string"},
        {with("0.2.0", R"(,"notes":7)"), std::nullopt, std::nullopt, "",
         "`notes` must be a string"},
        {with("0.2.0", R"(,"pub_date":7)"), std::nullopt, std::nullopt, "",
         "`pub_date` must be a string"},
        {R"({"version":"0.2.0","platforms":[]})", std::nullopt, std::nullopt, "",
         "`platforms` must be an object"},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":7,"signature":"s"}}})",
         std::nullopt, std::nullopt, "", "`url` must be a string"},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"not a url","signature":"s"}}})",
         std::nullopt, std::nullopt, "", "no valid address"},
        {with("0.2.0", R"(,"version":"0.3.0")"), std::nullopt, std::nullopt, "",
         "duplicate object key"},
        {R"({"version":"0.2.0","platforms":{)" + ours + "," + ours + "}}", std::nullopt,
         std::nullopt, "", "duplicate object key"},
        {R"(["0.2.0"])", std::nullopt, std::nullopt, "", "expected a JSON object"},
    };
    // One Updater serves every case; only the route changes between checks.
    const Updater u = updater();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        server.set_routes(routes({route(CHECK_PATH, 200, c.manifest)}));
        const auto checked = updater_check(u);
        if (!c.error.empty()) {
            ASSERT_FALSE(checked);
            EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
            continue;
        }
        ASSERT_TRUE(checked) << checked.error();
        if (!c.version) {
            EXPECT_FALSE(*checked);
            continue;
        }
        ASSERT_TRUE(*checked);
        EXPECT_EQ((*checked)->version, *c.version);
        EXPECT_EQ((*checked)->notes, c.notes);
        EXPECT_EQ((*checked)->download_url, c.url);
        // Manifests carry no headers, so the offered update's header list stays empty when the
        // config sets none.
        EXPECT_TRUE((*checked)->headers.empty());
    }
}

// download_total accepts at most one leading `+`, then decimal digits only, leading zeros
// included. An empty value, another character, or a value above 18446744073709551615 (the largest
// uint64) gives no total.
TEST(DownloadTotal, ContentLengthRules) {
    const struct {
        std::optional<std::string_view> header;
        std::optional<std::uint64_t> total;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"4 2", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"0x10", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0", 0},
        {"35", 35},
        {"+42", 42},
        {"0042", 42},
        {"+0042", 42},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"00018446744073709551615", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        // An absent header prints as `absent` in a failure message.
        EXPECT_EQ(download_total(c.header), c.total) << (c.header ? *c.header : "absent");
    }
}

// a to z repeated for `length` bytes; letters(28), for example, ends in `ab`.
std::string letters(std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += static_cast<char>('a' + i % 26);
    }
    return out;
}

// Sums the chunk lengths, to compare with the number of bytes returned.
std::size_t length_of(const std::vector<Chunk>& chunks) {
    std::size_t length = 0;
    for (const Chunk& chunk : chunks) {
        length += chunk.length;
    }
    return length;
}

// The Content-Length the server sends decides the total passed with every chunk. An invalid value,
// a suppressed one, or a chunked body gives none. With no override the route announces its 42
// bytes. A value below the body length cuts the download at that length, and 0 gives an empty
// download.
TEST_F(UpdaterTest, DownloadTotalsOverTheWire) {
    const std::string body42 = letters(42);
    const struct {
        std::string extra;  // members of the route
        std::optional<std::uint64_t> total;
        std::size_t length = 42;  // of the download
    } cases[] = {
        {R"(,"content_length":false)", std::nullopt},
        {R"(,"content_length":"")", std::nullopt},
        {R"(,"content_length":"abc")", std::nullopt},
        {R"(,"content_length":"-1")", std::nullopt},
        {R"(,"content_length":"+")", std::nullopt},
        {R"(,"content_length":"4 2")", std::nullopt},
        {R"(,"content_length":"18446744073709551616")", std::nullopt},
        {R"(,"content_length":"+42")", 42},
        {R"(,"content_length":"0042")", 42},
        {"", 42},
        {R"(,"chunked":true,"content_length":false)", std::nullopt},
        // Announcing less than is sent: the body ends at the announced length.
        {R"(,"content_length":"35")", 35, 35},
        {R"(,"content_length":"35","pieces":[30])", 35, 35},
        {R"(,"content_length":"0")", 0, 0},
        // The whole body, and then the connection is kept open: the download does not wait.
        {R"(,"pieces":[42],"stall":true)", 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        server.set_routes(routes({route("/bin", 200, body42, c.extra)}));
        Recorder recorder;
        const auto downloaded = download_update(updater(), offer("/bin"), recorder.on_chunk(),
                                                recorder.on_downloaded());
        ASSERT_TRUE(downloaded) << downloaded.error();
        // The returned bytes are compared as text with the first `length` letters.
        EXPECT_EQ(std::string(downloaded->bytes().begin(), downloaded->bytes().end()),
                  body42.substr(0, c.length));
        EXPECT_EQ(length_of(recorder.chunks), c.length);
        for (const Chunk& chunk : recorder.chunks) {
            EXPECT_EQ(chunk.total, c.total);
        }
        // The end callback runs exactly once per successful download.
        EXPECT_EQ(recorder.downloaded, 1);
    }
}

// When fewer bytes arrive than announced, the download fails with both counts after reporting the
// pieces that did arrive, and the end callback never runs. Even the largest uint64 length is
// printed in full.
TEST_F(UpdaterTest, ABodyEndingBeforeItsLengthFailsTheDownload) {
    const std::string max = "18446744073709551615";
    const struct {
        std::string body;
        std::string extra;  // members of the route
        std::vector<Chunk> chunks;
        std::string error;
    } cases[] = {
        {letters(20),
         R"(,"content_length":"35","pieces":[10])",
         {{10, 35}, {10, 35}},
         "the download ended after 20 of 35 bytes"},
        {"", R"(,"content_length":"1")", {}, "the download ended after 0 of 1 bytes"},
        {letters(42),
         R"(,"content_length":")" + max + R"(")",
         {{42, UINT64_MAX}},
         "the download ended after 42 of " + max + " bytes"},
        // Cut off without TLS's closing alert: only the length shows that bytes are missing.
        {letters(20),
         R"(,"content_length":"35","close_notify":false)",
         {{20, 35}},
         "the download ended after 20 of 35 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        server.set_routes(routes({route("/bin", 200, c.body, c.extra)}));
        Recorder recorder;
        const auto downloaded = download_update(updater(), offer("/bin"), recorder.on_chunk(),
                                                recorder.on_downloaded());
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(), c.error);
        // Pieces that arrived before the cut are reported with the announced total.
        EXPECT_EQ(recorder.chunks, c.chunks);
        EXPECT_EQ(recorder.downloaded, 0);
    }
}

// A port on loopback whose connections the system completes and no one ever answers.
class SilentListener {
  public:
    // The zeroed address leaves port 0, so bind on loopback takes a free port the system chooses.
    // listen lets the kernel complete handshakes into a backlog of 8, and since accept is never
    // called, no data ever comes back.
    SilentListener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        // Reads back the port the system chose.
        EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // An https address, although no TLS ever answers on this port.
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

  private:
    int m_fd;
    std::uint16_t m_port = 0;
};

using namespace std::chrono_literals;
// A bound that no case here reaches, so that a case meets only the one bound it is about.
constexpr std::chrono::hours NO_BOUND{1};

// The check bound covers both an endpoint that never answers and a body that sends 5 bytes and
// stops. Each fails with `timed out` under the request prefix.
TEST_F(UpdaterTest, ACheckWithoutAnAnswerFailsAtTheCheckLimit) {
    SilentListener silent;
    server.set_routes(routes({route(CHECK_PATH, 200, R"({"version":"0.2.0","platforms":{}})",
                                    R"(,"pieces":[5],"stall":true)")}));
    for (const std::string& endpoint : {silent.url("/u"), server.url(CHECK_PATH)}) {
        SCOPED_TRACE(endpoint);
        UpdaterConfig c = config(endpoint);
        // Only the check bound is short; the others use NO_BOUND so the failure cannot come from
        // them.
        c.limits = {.connect = NO_BOUND, .check = 1s, .download_stall = NO_BOUND};
        const auto checked = updater_check(*make_updater(std::move(c)));
        ASSERT_FALSE(checked);
        EXPECT_TRUE(checked.error().starts_with("the request to " + endpoint + " failed: "))
            << checked.error();
        EXPECT_NE(checked.error().find("timed out"), std::string::npos) << checked.error();
    }
}

// Two stalls. A connection nobody answers hits the connect bound with no chunk reported. A body
// that sends one byte and stops hits the stall bound after that single chunk.
TEST_F(UpdaterTest, ADownloadThatStopsFails) {
    SilentListener silent;
    // One byte, then nothing.
    server.set_routes(routes({route("/bin", 200, letters(35), R"(,"pieces":[1],"stall":true)")}));
    const struct {
        const char* what;
        std::string url;
        NetworkLimits limits;
        std::vector<Chunk> chunks;
        std::string reason;  // a part of the client's
    } cases[] = {
        {"no answer to the connection",
         silent.url("/bin"),
         {.connect = 1s, .check = NO_BOUND, .download_stall = NO_BOUND},
         {},
         "timeout"},
        {"the body stops",
         server.url("/bin"),
         {.connect = NO_BOUND, .check = NO_BOUND, .download_stall = 1s},
         {{1, 35}},
         "no data received for "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdaterConfig stalled = config();
        stalled.limits = c.limits;
        AvailableUpdate offered = offer("/bin");
        // The download address is replaced per case, while the updater keeps its default endpoint.
        offered.download_url = c.url;
        Recorder recorder;
        const auto downloaded = download_update(*make_updater(std::move(stalled)), offered,
                                                recorder.on_chunk(), recorder.on_downloaded());
        ASSERT_FALSE(downloaded);
        EXPECT_TRUE(downloaded.error().starts_with("the request to " + c.url + " failed: "))
            << downloaded.error();
        EXPECT_NE(downloaded.error().find(c.reason), std::string::npos) << downloaded.error();
        EXPECT_EQ(recorder.chunks, c.chunks);
        EXPECT_EQ(recorder.downloaded, 0);
    }
}

TEST_F(UpdaterTest, ADownloadThatKeepsMovingOutlastsEveryLimit) {
    // A byte every 1.2 seconds, slower than a byte a second, and longer than the other limits in
    // all, against a stall bound of two seconds.
    server.set_routes(routes({route("/bin", 200, letters(4), R"(,"pieces":[1,1,1],"pause":1.2)")}));
    UpdaterConfig slow = config();
    // download_stall bounds the gap between arrivals, not the whole download, so the 2-second
    // bound is never reached.
    slow.limits = {.connect = 1s, .check = 1s, .download_stall = 2s};
    Recorder recorder;
    const auto downloaded = download_update(*make_updater(std::move(slow)), offer("/bin"),
                                            recorder.on_chunk(), recorder.on_downloaded());
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(std::string(downloaded->bytes().begin(), downloaded->bytes().end()), letters(4));
    // The three listed pieces and the remaining byte arrive as four chunks.
    EXPECT_EQ(recorder.chunks.size(), 4u);
    EXPECT_EQ(recorder.downloaded, 1);
}

// Pieces of 10, 20 and 5 bytes reach the chunk callback one at a time with total 35, before the
// single end call. The download asks for application/octet-stream with the same User-Agent as the
// check.
TEST_F(UpdaterTest, EveryPieceIsReportedBeforeTheEnd) {
    std::string body;
    for (int i = 0; i < 35; ++i) {
        body += static_cast<char>('a' + i % 26);
    }
    server.set_routes(routes({route("/bin", 200, body, R"(,"pieces":[10,20,5])")}));
    Recorder recorder;
    const auto downloaded =
        download_update(updater(), offer("/bin"), recorder.on_chunk(), recorder.on_downloaded());
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(recorder.chunks, (std::vector<Chunk>{{10, 35}, {20, 35}, {5, 35}}));
    EXPECT_EQ(recorder.downloaded, 1);
    EXPECT_EQ(std::string(downloaded->bytes().begin(), downloaded->bytes().end()), body);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Accept"), "application/octet-stream");
    EXPECT_EQ(seen[0].header("User-Agent"), "vorn-updater/0.1.9");
}

TEST_F(UpdaterTest, ConfiguredHeadersGoWithTheRequests) {
    UpdaterConfig c = config();
    // The lowercase `accept` replaces the updater's own Accept, since header names compare without
    // regard to case.
    c.headers = {{"accept", "application/x-custom"}, {"X-Channel", "beta"}};
    const Updater u = *make_updater(std::move(c));
    server.set_routes(
        routes({route(CHECK_PATH, 200,
                      R"({"version":"0.2.0","url":"https://localhost/x","signature":"s"})"),
                route("/bin", 200, "x")}));
    const auto checked = updater_check(u);
    ASSERT_TRUE(checked && *checked);
    // The offered update carries the configured headers, so the download sends them too.
    EXPECT_EQ((*checked)->headers.size(), 2u);
    AvailableUpdate offered = **checked;
    // The manifest's address points elsewhere, so the download is pointed back at the test server
    // here.
    offered.download_url = server.url("/bin");
    Recorder recorder;
    ASSERT_TRUE(download_update(u, offered, recorder.on_chunk(), recorder.on_downloaded()));
    for (const auto& request : server.requests()) {
        // Both the check and the download request carry both configured headers.
        EXPECT_EQ(request.header("Accept"), "application/x-custom") << request.path;
        EXPECT_EQ(request.header("X-Channel"), "beta") << request.path;
    }
}

// A non-2xx download fails with its status line, reports no chunk and never calls the end
// callback.
TEST_F(UpdaterTest, AFailedDownloadNamesItsStatusAndReportsNothing) {
    server.set_routes(routes({route("/bin", 404, "no such release")}));
    Recorder recorder;
    const auto downloaded =
        download_update(updater(), offer("/bin"), recorder.on_chunk(), recorder.on_downloaded());
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "the download request failed with status 404 Not Found");
    EXPECT_TRUE(recorder.chunks.empty());
    EXPECT_EQ(recorder.downloaded, 0);
}

// What the folder of the running executable holds, by name and content.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    // Lists only the folder's direct entries, so a temporary file left beside the executable would
    // show up as an extra key.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        out[entry.path().filename().string()] = read_file(entry.path());
    }
    return out;
}

// Serves the bytes of /bin/true, a real ELF executable, as the new version and runs the full
// download, verify and install path against the fixture's executable.
class InstallTest : public UpdaterTest {
  protected:
    InstallTest() {
        new_version = read_file("/bin/true");
        write_file(server.file("new-version"), new_version);
    }

    // Serves `body` at /bin and installs it with `signature`.
    Result<void> install(const std::string& signature, Recorder& recorder) {
        // `signature` is the base64 minisign signature placed in the offered update.
        return updater_download_and_install(updater(), offer("/bin", signature),
                                            recorder.on_chunk(), recorder.on_downloaded());
    }
    void serve(const std::filesystem::path& file) {
        // Serves `file` from disk at /bin and replaces every other route.
        server.set_routes(routes({json::to_json_text("/bin") + R"(:{"body_file":)" +
                                  json::to_json_text(file.string()) + "}"}));
    }

    std::string new_version;
};

// Runs once with a prehashed and once with a legacy signature. Each run must put a new inode at
// the same path, keep the 0750 mode set beforehand, and leave nothing else in the folder.
TEST_F(InstallTest, ASignedExecutableReplacesTheRunningOne) {
    serve(server.file("new-version"));
    ::chmod((dir / "vorn-ai-desktop").c_str(), 0750);
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        struct stat before {};
        ASSERT_EQ(::stat((dir / "vorn-ai-desktop").c_str(), &before), 0);
        Recorder recorder;
        const auto installed = install(key.sign(server.file("new-version"), legacy), recorder);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(recorder.downloaded, 1);
        EXPECT_EQ(folder_contents(dir.root()),
                  (std::map<std::string, std::string>{{"vorn-ai-desktop", new_version}}))
            << "replaced whole, nothing left beside it";
        struct stat after {};
        ASSERT_EQ(::stat((dir / "vorn-ai-desktop").c_str(), &after), 0);
        // A different inode shows that the file was replaced by a rename, not overwritten in
        // place.
        EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed into place";
        // Masking with 07777 keeps the permission bits and drops the file-type bits of st_mode.
        EXPECT_EQ(after.st_mode & 07777, 0750u);
    }
}

// The four table cases each download fully, so the end callback runs once, and then fail
// verification before anything is written. The last part edits the trusted comment of a valid
// signature.
TEST_F(InstallTest, NothingIsStartedWhenTheSignatureDoesNotHold) {
    const std::string good = key.sign(server.file("new-version"));
    MinisignKey other;
    std::string tampered = new_version;
    // Flipping bit 0x20 of the middle byte keeps the length but breaks the signature.
    tampered[tampered.size() / 2] ^= 0x20;
    write_file(server.file("tampered"), tampered);
    write_file(server.file("empty"), "");
    // Signed with the trusted comment `0.2.0` so that this text can be edited below.
    const std::string commented = key.sign(server.file("new-version"), false, "0.2.0");
    const struct {
        const char* what;
        std::filesystem::path served;
        std::string signature;
        std::string error;
    } cases[] = {
        {"a tampered byte", server.file("tampered"), good,
         "the signature does not match the downloaded data"},
        {"another key", server.file("new-version"), other.sign(server.file("new-version")),
         "the signature was made with key "},
        {"an empty body", server.file("empty"), good,
         "the signature does not match the downloaded data"},
        {"no signature", server.file("new-version"), "", "the signature is no minisign signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.served);
        Recorder recorder;
        const auto installed = install(c.signature, recorder);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
        EXPECT_EQ(recorder.downloaded, 1);
        EXPECT_EQ(folder_contents(dir.root()),
                  (std::map<std::string, std::string>{{"vorn-ai-desktop", "the running version"}}));
    }
    // The trusted comment changed after signing.
    const auto text = *update::decode_base64(commented);
    std::string edited(text.begin(), text.end());
    // 22 is the length of `trusted comment: 0.2.0`. The replacement has the same length, so only
    // the comment text differs.
    edited.replace(edited.find("trusted comment: 0.2.0"), 22, "trusted comment: 9.9.9");
    serve(server.file("new-version"));
    Recorder recorder;
    // Re-encoded so the updater receives the edited signature in its usual base64 form.
    const auto installed = install(testing::base64(edited), recorder);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the signature's trusted comment has been changed");
    EXPECT_EQ(read_file(dir / "vorn-ai-desktop"), "the running version");
}

// Every download here is correctly signed, so the refusal comes from reading the ELF header. The
// cases are missing magic, a machine other than x86-64, and a file type not taken as executable. A
// 40-byte prefix, shorter than the 64-byte ELF64 header, also counts as no ELF file.
TEST_F(InstallTest, OnlyAnX86ElfExecutableIsAnInstaller) {
    std::string arm = new_version;
    // Byte 18 is the low byte of e_machine in a little-endian ELF header.
    arm[18] = static_cast<char>(183);  // EM_AARCH64
    std::string object = new_version;
    // Byte 16 is the low byte of e_type.
    object[16] = 1;  // ET_REL
    const struct {
        const char* name;
        std::string bytes;
        std::string why;
    } cases[] = {
        {"script", "#!/bin/sh\necho new\n", "not an ELF file"},
        {"arm", arm, "not built for x86-64"},
        {"object", object, "not an executable"},
        {"short", new_version.substr(0, 40), "not an ELF file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(server.file(c.name), c.bytes);
        serve(server.file(c.name));
        Recorder recorder;
        const auto installed = install(key.sign(server.file(c.name)), recorder);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), "the download is no installer known on this system: " + c.why);
        EXPECT_EQ(folder_contents(dir.root()),
                  (std::map<std::string, std::string>{{"vorn-ai-desktop", "the running version"}}));
    }
}

// The read-only folder makes writing the new file beside the executable fail. The error names the
// target path and the system's message with its errno, and the folder stays as it was.
TEST_F(InstallTest, AnUnwritableFolderFailsWithTheSystemsText) {
    serve(server.file("new-version"));
    const std::string signature = key.sign(server.file("new-version"));
    ::chmod(dir.root().c_str(), 0555);
    // As root the folder's mode would not count: the installation runs on a thread whose file
    // system identity is an ordinary user's (which drops root's override for that thread only).
    Result<void> installed;
    // The identity change stays on this thread, and join waits for it before the folder's mode is
    // restored.
    std::thread([&] {
        const bool as_root = ::geteuid() == 0;
        if (as_root) {
            ::setfsuid(65534);
        }
        Recorder recorder;
        installed = install(signature, recorder);
        if (as_root) {
            ::setfsuid(0);
        }
    }).join();
    ::chmod(dir.root().c_str(), 0755);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the new version cannot be written beside `" +
                                     (dir / "vorn-ai-desktop").string() +
                                     "`: Permission denied (os error 13)");
    EXPECT_EQ(folder_contents(dir.root()),
              (std::map<std::string, std::string>{{"vorn-ai-desktop", "the running version"}}));
}

// Appends pseudo-random pieces of assorted sizes, an empty one included, then checks the size and
// every byte. A move leaves the source empty, and moving back restores the data.
TEST(DownloadBufferTest, KeepsEveryByteInOrderAcrossItsGrowth) {
    update::DownloadBuffer buffer;
    std::string expected;
    std::uint32_t state = 1;
    // Odd piece sizes across several growths, and an empty piece.
    for (const std::size_t size : {1u, 0u, 4095u, 16384u, 1048575u, 3u, 5000000u, 77u}) {
        std::string piece(size, '\0');
        for (char& c : piece) {
            // A fixed linear congruential step seeded with 1, so every run sees the same bytes.
            // Each byte is taken from the state's top bits.
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 24);
        }
        // append reports success, which must hold for every piece as the buffer grows.
        ASSERT_TRUE(buffer.append(
            std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())));
        expected += piece;
    }
    ASSERT_EQ(buffer.size(), expected.size());
    EXPECT_TRUE(std::equal(buffer.bytes().begin(), buffer.bytes().end(),
                           reinterpret_cast<const std::uint8_t*>(expected.data())));
    update::DownloadBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.size(), expected.size());
    EXPECT_EQ(buffer.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
    // Move-assigning into the emptied buffer must restore the data, checked here by its last byte.
    buffer = std::move(moved);
    EXPECT_EQ(buffer.bytes()[expected.size() - 1],
              static_cast<std::uint8_t>(expected[expected.size() - 1]));
}

// make_updater needs an executable path that has a parent folder. An empty path and a bare file
// name are each refused with their own text.
TEST(MakeUpdater, NeedsTheRunningExecutable) {
    UpdaterConfig c;
    EXPECT_EQ(make_updater(c).error(), "the path of the running executable is unknown");
    // A bare name has no parent component, which gives the second error.
    c.installer.executable = "vorn-ai-desktop";
    EXPECT_EQ(make_updater(c).error(),
              "the running executable `vorn-ai-desktop` has no containing folder");
}

}  // namespace
}  // namespace vorn::updater
