// Google sign-in pages to the browser: the command and the navigation guard, on the test
// backend, which records each detached start and can be made to fail them.

#include "oauth/handoff.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "config/app_config.h"
#include "platform/system/os_error.h"
#include "support/fake_app.h"
#include "workspace/connector_state.h"

namespace vorn::oauth {
namespace {

std::string host() {
    return std::string(config::GOOGLE_OAUTH_HOST);
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

const std::string NO_OPENER = system::os_error_text(ENOENT);
const std::string MISSING_OPENER = "Browser default tidak dapat dibuka: " + NO_OPENER;

using Launches = std::vector<std::vector<std::string>>;

// The one start of the browser on `url`.
Launches opened(const std::string& url) {
    return {{"xdg-open", url}};
}

TEST(OpenExternalOauth, OpensTheCheckedAddressInTheBrowser) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://" + host() + "/o/oauth2/v2/auth?client_id=a&scope=openid email",
         "https://" + host() + "/o/oauth2/v2/auth?client_id=a&scope=openid%20email"},
        {"https://" + host() + "/signin#x", "https://" + host() + "/signin#x"},
        {"HTTPS://" + upper(host()), "https://" + host() + "/"},
        {"https://" + host() + ":8443/a/../b", "https://" + host() + ":8443/b"},
        {"https://user:pw@" + host() + "/", "https://user:pw@" + host() + "/"},
        // The opener never sees the blanks and line breaks that the check dropped.
        {"  https://" + host() + "/signin \n", "https://" + host() + "/signin"},
        {"https://" + host() + "/a\nfile:///etc/passwd",
         "https://" + host() + "/afile:///etc/passwd"},
    };
    for (const auto& [url, checked] : cases) {
        testing::FakeApp app;
        const auto result = open_external_oauth(app.handle(), url);
        ASSERT_TRUE(result) << url << ": " << result.error();
        EXPECT_EQ(app.launches(), opened(checked)) << url;
    }
}

TEST(OpenExternalOauth, RefusesEverythingElseAndStartsNothing) {
    testing::FakeApp app;
    for (const std::string& url :
         {"http://" + host() + "/", "https://" + host() + "./", "https://www." + host() + "/",
          "https://" + host() + ".example/", std::string("https://other.example/"), std::string(""),
          std::string("/o/oauth2/v2/auth"), "ftp://" + host() + "/"}) {
        const auto result = open_external_oauth(app.handle(), url);
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error(), "Alamat OAuth Google tidak diizinkan") << url;
    }
    EXPECT_TRUE(app.launches().empty());
}

TEST(OpenExternalOauth, AnOpenerThatCannotBeStartedIsReportedAtOnce) {
    testing::FakeApp app;
    app.fail_launches(NO_OPENER);
    const auto result = open_external_oauth(app.handle(), "https://" + host() + "/");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), MISSING_OPENER);
}

TEST(GuardOauthNavigation, SendsSignInPagesToTheBrowserAndKeepsTheWindowWhereItIs) {
    const std::pair<std::string, std::string> guarded[] = {
        {"https://" + host(), "https://" + host() + "/"},
        {"https://" + upper(host()) + "/o/oauth2/v2/auth?x=1",
         "https://" + host() + "/o/oauth2/v2/auth?x=1"},
        {"https://" + host() + ":444/", "https://" + host() + ":444/"},
    };
    for (const auto& [address, checked] : guarded) {
        testing::FakeApp app;
        const auto target = url::parse_url(address);
        ASSERT_TRUE(target);
        EXPECT_FALSE(guard_oauth_navigation({"main", "main", app.handle()}, *target)) << address;
        EXPECT_EQ(app.launches(), opened(checked)) << address;
    }

    testing::FakeApp app;
    const webshell::PageRef page{"main", "main", app.handle()};
    for (const std::string& address :
         {std::string("https://ai.tarsel.id/chat"), std::string("http://localhost:3000/"),
          "http://" + host() + "/", "https://" + host() + "./", "https://sub." + host() + "/"}) {
        const auto target = url::parse_url(address);
        ASSERT_TRUE(target);
        EXPECT_TRUE(guard_oauth_navigation(page, *target)) << address;
    }
    EXPECT_TRUE(app.launches().empty());
}

TEST(GuardOauthNavigation, ABrowserThatCannotStartIsOneLineOnStandardError) {
    testing::FakeApp app;
    app.fail_launches(NO_OPENER);
    const auto target = url::parse_url("https://" + host() + "/signin");
    ASSERT_TRUE(target);
    ::testing::internal::CaptureStderr();
    const bool allowed = guard_oauth_navigation({"main", "main", app.handle()}, *target);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(allowed) << "cancelled all the same";
    EXPECT_EQ(written, "OAuth Google tidak dapat dipindahkan ke browser: " + MISSING_OPENER + "\n");
}

TEST(OpenExternalOauth, ThroughTheDispatcher) {
    vorn::testing::FakeApp app;
    app.manage(std::make_shared<workspace::ConnectorState>());

    auto [call, answer] =
        app.make_call("open_external_oauth", R"({"url":"https://)" + host() + R"(/signin"})");
    EXPECT_TRUE(commands::dispatch_command(std::move(call)));
    ASSERT_TRUE(answer->response);
    EXPECT_FALSE(answer->response->rejected);
    EXPECT_EQ(answer->response->json_text, "null");
    EXPECT_EQ(app.launches(), opened("https://" + host() + "/signin"));

    auto [refused, refused_answer] =
        app.make_call("open_external_oauth", R"({"url":"http://)" + host() + R"(/"})");
    EXPECT_TRUE(commands::dispatch_command(std::move(refused)));
    ASSERT_TRUE(refused_answer->response);
    EXPECT_TRUE(refused_answer->response->rejected);
    EXPECT_EQ(refused_answer->response->json_text, "\"Alamat OAuth Google tidak diizinkan\"");

    app.fail_launches(NO_OPENER);
    auto [failed, failed_answer] =
        app.make_call("open_external_oauth", R"({"url":"https://)" + host() + R"("})");
    EXPECT_TRUE(commands::dispatch_command(std::move(failed)));
    ASSERT_TRUE(failed_answer->response);
    EXPECT_TRUE(failed_answer->response->rejected);
    EXPECT_EQ(failed_answer->response->json_text, "\"" + MISSING_OPENER + "\"");
    EXPECT_EQ(app.launches().size(), 1u);
}

}  // namespace
}  // namespace vorn::oauth
