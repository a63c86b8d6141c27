// The Antigravity capture on the real callback port 51121 (these tests hold a CTest resource
// lock on it; run them in a network namespace of their own when other programs may use the port).

#include "oauth/capture.h"

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "config/app_config.h"
#include "platform/async/runtime.h"
#include "platform/net/net.h"
#include "platform/system/os_error.h"
#include "support/fake_app.h"
#include "workspace/connector_state.h"

namespace vorn::oauth {
namespace {

using namespace std::chrono_literals;

const std::string AUTH_URL = "https://" + std::string(config::GOOGLE_OAUTH_HOST) +
                             "/o/oauth2/v2/auth?client_id=c&redirect_uri=http%3A%2F%2Flocalhost%"
                             "3A51121%2Foauth-callback&state=s";
const std::string IN_USE = system::os_error_text(EADDRINUSE);
const std::string NO_OPENER = system::os_error_text(ENOENT);
const std::string MISSING_OPENER = "Browser default tidak dapat dibuka: " + NO_OPENER;

using Launches = std::vector<std::vector<std::string>>;
const Launches BROWSER_ON_AUTH_URL = {{"xdg-open", AUTH_URL}};

// One capture on the test backend `app`, whose answer the test can wait for. The backend only
// records the browser's start: the test plays the browser's redirect itself (request()).
struct Capture {
    explicit Capture(const testing::FakeApp& app, std::string url = AUTH_URL,
                     std::chrono::milliseconds deadline = 20s) {
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        answer = promise->get_future();
        capture_antigravity_oauth(
            app.handle(), std::move(url),
            [promise](Result<std::string> result) { promise->set_value(std::move(result)); },
            deadline);
    }
    Result<std::string> result() {
        EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
        return answer.get();
    }
    bool answered() { return answer.wait_for(0s) == std::future_status::ready; }
    std::future<Result<std::string>> answer;
};

// Both callback addresses can be listened on right now.
void expect_port_free() {
    for (const std::string_view address : OAUTH_CALLBACK_BIND_ADDRESSES) {
        const auto bound = net::bind_tcp_listener(address, 128);
        EXPECT_TRUE(bound) << address << ": " << bound.error();
    }
}

net::Socket hold(std::string_view address) {
    auto bound = net::bind_tcp_listener(address, 128);
    EXPECT_TRUE(bound) << address << ": " << bound.error();
    return bound ? std::move(*bound) : net::Socket();
}

// Waits until the capture has started the browser `count` times (it binds its listeners first).
bool wait_launches(const testing::FakeApp& app, std::size_t count) {
    for (int i = 0; i < 1000 && app.launches().size() < count; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return app.launches().size() >= count;
}

// Plays the browser's redirect on `address`; gives the answer's bytes.
std::string request(std::string_view address, std::string_view target) {
    auto client = net::connect_tcp(address);
    EXPECT_TRUE(client) << address << ": " << client.error();
    if (!client) {
        return {};
    }
    EXPECT_TRUE(net::set_socket_read_timeout(*client, 20s));
    EXPECT_TRUE(net::socket_write_all(*client, "GET " + std::string(target) + " HTTP/1.1\r\n\r\n"));
    std::string all;
    char buffer[4096];
    for (;;) {
        const auto n = net::socket_receive(*client, buffer);
        if (!n || *n == 0) {
            return all;
        }
        all.append(buffer, *n);
    }
}

TEST(Capture, TheBrowsersRedirectIsTheAnswer) {
    testing::FakeApp app;
    Capture capture(app);
    EXPECT_EQ(app.launches(), BROWSER_ON_AUTH_URL);
    EXPECT_EQ(
        request("127.0.0.1:51121", "/oauth-callback?state=s&code=4%2F0Ab-x&scope=email+openid"),
        OAUTH_CALLBACK_RESPONSE);
    const auto result = capture.result();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result,
              "http://localhost:51121/oauth-callback?state=s&code=4%2F0Ab-x&scope=email+openid");
    expect_port_free();
}

TEST(Capture, TheWaitHoldsNoWorkerThread) {
    // The task that starts a capture ends at once; the receiver waits on the blocking pool.
    testing::FakeApp app;
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    const async::TaskHandle task = async::spawn_async_task([&app, promise] {
        capture_antigravity_oauth(app.handle(), AUTH_URL, [promise](Result<std::string> result) {
            promise->set_value(std::move(result));
        });
    });
    for (int i = 0; i < 500 && !task.finished(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(task.finished());
    EXPECT_EQ(app.launches(), BROWSER_ON_AUTH_URL);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "still waiting";
    EXPECT_EQ(request("127.0.0.1:51121", "/oauth-callback?code=pool"), OAUTH_CALLBACK_RESPONSE);
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get().value_or("error"), "http://localhost:51121/oauth-callback?code=pool");
    expect_port_free();
}

TEST(Capture, PortHeldOnBothAddresses) {
    testing::FakeApp app;
    net::Socket v6 = hold("[::1]:51121");
    net::Socket v4 = hold("127.0.0.1:51121");
    const auto result = Capture(app).result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Callback OAuth lokal tidak dapat dimulai. Port 51121 tidak tersedia ([::1]:51121: " +
                  IN_USE + "; 127.0.0.1:51121: " + IN_USE + ")");
    EXPECT_TRUE(app.launches().empty()) << "no browser without a listener";
}

TEST(Capture, OneBindableAddressSuffices) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[::1]:51121", "127.0.0.1:51121"},
        {"127.0.0.1:51121", "[::1]:51121"},
    };
    for (const auto& [held, free] : cases) {
        testing::FakeApp app;
        net::Socket holder = hold(held);
        Capture capture(app);
        EXPECT_EQ(app.launches(), BROWSER_ON_AUTH_URL) << held;
        EXPECT_EQ(request(free, "/oauth-callback?code=one"), OAUTH_CALLBACK_RESPONSE) << held;
        EXPECT_EQ(capture.result().value_or("error"),
                  "http://localhost:51121/oauth-callback?code=one")
            << held;
        net::close_socket(holder);
        expect_port_free();
    }
}

TEST(Capture, ASecondCaptureWhileOneWaitsFailsAtOnce) {
    testing::FakeApp app;
    Capture first(app);
    const auto second = Capture(app).result();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "Callback OAuth lokal tidak dapat dimulai. Port 51121 tidak tersedia ([::1]:51121: " +
                  IN_USE + "; 127.0.0.1:51121: " + IN_USE + ")");
    EXPECT_FALSE(first.answered()) << "the first one keeps waiting";
    EXPECT_EQ(app.launches(), BROWSER_ON_AUTH_URL);

    EXPECT_EQ(request("[::1]:51121", "/oauth-callback?code=first"), OAUTH_CALLBACK_RESPONSE);
    EXPECT_EQ(first.result().value_or("error"), "http://localhost:51121/oauth-callback?code=first");
    expect_port_free();
}

TEST(Capture, ABrowserThatCannotStartLeavesThePortFree) {
    testing::FakeApp app;
    app.fail_launches(NO_OPENER);
    const auto result = Capture(app).result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), MISSING_OPENER);
    expect_port_free();
}

TEST(Capture, RefusedAddressesOpenNothing) {
    testing::FakeApp app;
    const std::string host(config::GOOGLE_OAUTH_HOST);
    for (const std::string& url : {
             "https://" + host + "/o/oauth2/v2/auth?client_id=c",
             "http://" + host +
                 "/o/oauth2/v2/auth?redirect_uri=http://localhost:51121/oauth-callback",
             "https://" + host +
                 "/o/oauth2/v2/auth?redirect_uri=http://127.0.0.1:51121/oauth-callback",
             std::string(
                 "https://other.example/o/oauth2/v2/auth?redirect_uri=http://localhost:51121/"
                 "oauth-callback"),
         }) {
        const auto result = Capture(app, url).result();
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error(), "Alamat OAuth Antigravity tidak diizinkan") << url;
    }
    EXPECT_TRUE(app.launches().empty());
    expect_port_free();
}

TEST(Capture, TheReceiversErrorsAreTheAnswer) {
    testing::FakeApp app;
    Capture invalid(app);
    EXPECT_EQ(request("127.0.0.1:51121", "/elsewhere"), "") << "closed unanswered";
    const auto refused = invalid.result();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Callback OAuth lokal tidak valid");
    expect_port_free();

    const auto timed_out = Capture(app, AUTH_URL, 100ms).result();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "Waktu login Google berakhir. Coba hubungkan kembali.");
    expect_port_free();
}

TEST(Capture, ThroughTheDispatcher) {
    vorn::testing::FakeApp app;
    app.manage(std::make_shared<workspace::ConnectorState>());

    auto [call, answer] =
        app.make_call("capture_antigravity_oauth", R"({"url":")" + AUTH_URL + R"(","extra":1})");
    EXPECT_TRUE(commands::dispatch_command(std::move(call)));
    ASSERT_TRUE(wait_launches(app, 1));
    EXPECT_EQ(app.launches(), BROWSER_ON_AUTH_URL);
    EXPECT_EQ(request("[::1]:51121", "/oauth-callback?code=dispatched"), OAUTH_CALLBACK_RESPONSE);
    ASSERT_TRUE(answer->wait(20s));
    EXPECT_FALSE(answer->response->rejected);
    EXPECT_EQ(answer->response->json_text,
              "\"http://localhost:51121/oauth-callback?code=dispatched\"");
    EXPECT_EQ(answer->settle_count, 1);

    auto [refused, refused_answer] =
        app.make_call("capture_antigravity_oauth", R"({"url":"https://other.example/"})");
    EXPECT_TRUE(commands::dispatch_command(std::move(refused)));
    ASSERT_TRUE(refused_answer->wait());
    EXPECT_TRUE(refused_answer->response->rejected);
    EXPECT_EQ(refused_answer->response->json_text, "\"Alamat OAuth Antigravity tidak diizinkan\"");
    expect_port_free();
}

}  // namespace
}  // namespace vorn::oauth
