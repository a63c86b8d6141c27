// The URL checks of the hand-off and the capture, and the reading of the callback request.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "oauth/callback_request.h"
#include "oauth/capture.h"
#include "oauth/handoff.h"

namespace vorn::oauth {
namespace {

// The case texts name the sign-in host as HOST (UPHOST in capitals): the host is a build setting.
std::string with_host(std::string text) {
    std::string upper(config::GOOGLE_OAUTH_HOST);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const auto& [mark, host] : {std::pair<std::string, std::string>{"UPHOST", upper},
                                     {"HOST", std::string(config::GOOGLE_OAUTH_HOST)}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + host.size())) {
            text.replace(at, mark.size(), host);
        }
    }
    return text;
}

struct UrlCase {
    const char* url;
    bool accepted;
};

TEST(GoogleOauthUrl, Cases) {
    const UrlCase cases[] = {
        {"https://HOST/o/oauth2/v2/auth?client_id=a&scope=openid", true},
        {"https://HOST", true},
        {"https://HOST/", true},
        {"https://HOST/ServiceLogin#fragment", true},
        {"HTTPS://UPHOST/signin", true},
        {"hTTpS://HOST/", true},
        {"https://HOST:8443/signin", true},
        {"https://HOST:443/", true},
        {"https://user:secret@HOST/", true},
        {"https://someone.example@HOST/", true},
        {"  https://HOST/signin  ", true},
        {"\thttps://HOST/\n", true},
        {"https://HOST\\signin", true},
        {"https://HOST./", false},
        {"https://sub.HOST/", false},
        {"https://xHOST/", false},
        {"https://HOST.example/", false},
        {"https://HOST@other.example/", false},
        {"https://other.example/?next=https://HOST/", false},
        {"http://HOST/", false},
        {"wss://HOST/", false},
        {"ftp://HOST/", false},
        {"HOST/signin", false},
        {"//HOST/signin", false},
        {"/o/oauth2/v2/auth", false},
        {"", false},
        {"https://", false},
        {"https://[::1]/", false},
        {"https://HOST:99999/", false},
    };
    for (const auto& c : cases) {
        const std::string url = with_host(c.url);
        EXPECT_EQ(is_google_oauth_url(url), c.accepted) << url;
    }
}

TEST(AntigravityOauthUrl, Cases) {
    const std::string auth = "https://HOST/o/oauth2/v2/auth";
    const std::string encoded = "http%3A%2F%2Flocalhost%3A51121%2Foauth-callback";
    const std::string plain = "http://localhost:51121/oauth-callback";
    const std::pair<std::string, bool> cases[] = {
        {auth + "?client_id=c&redirect_uri=" + encoded + "&response_type=code", true},
        {auth + "?redirect_uri=" + plain, true},
        {auth + "?redirect%5Furi=" + encoded, true},
        {auth + "?redirect_uri=" + plain + "&redirect_uri=https%3A%2F%2Fother.example", true},
        {auth + "?redirect_uri=https%3A%2F%2Fother.example&redirect_uri=" + encoded, true},
        {auth + "?&&redirect_uri=" + encoded + "&&", true},
        {"HTTPS://UPHOST/o/oauth2/v2/auth?redirect_uri=" + encoded, true},
        {"https://HOST:444/o/oauth2/v2/auth?redirect_uri=" + encoded, true},
        {"https://user:pw@HOST/o/oauth2/v2/auth?redirect_uri=" + encoded, true},
        {"https://HOST/o/oauth2/x/../v2/auth?redirect_uri=" + encoded, true},
        {"https://HOST/o/oauth2/v2/./auth?redirect_uri=" + encoded + "#state", true},
        {"  " + auth + "?redirect_uri=" + encoded + "  ", true},
        {auth + "?redirect_uri=http%3A%2F%2F127.0.0.1%3A51121%2Foauth-callback", false},
        {auth + "?redirect_uri=http%3A%2F%2Flocalhost%3A51121%2Foauth-callback%2F", false},
        {auth + "?redirect_uri=http%3A%2F%2Flocalhost%3A51121%2Foauth-callback%3Fa", false},
        {auth + "?redirect_uri=http%3A%2F%2FLOCALHOST%3A51121%2Foauth-callback", false},
        {auth + "?redirect_uri=http%3A%2F%2Flocalhost%3A51122%2Foauth-callback", false},
        {auth + "?redirect_uri=" + plain + "+", false},
        {auth + "?REDIRECT_URI=" + encoded, false},
        {auth + "?redirect_uri_=" + encoded, false},
        {auth + "?client_id=c", false},
        {auth + "?", false},
        {auth, false},
        {auth + "#redirect_uri=" + encoded, false},
        {"https://HOST/o/oauth2/v2/auth/?redirect_uri=" + encoded, false},
        {"https://HOST/o/oauth2/auth?redirect_uri=" + encoded, false},
        {"https://HOST/o/oauth2/v3/auth?redirect_uri=" + encoded, false},
        {"https://HOST/o/oauth2/v2/Auth?redirect_uri=" + encoded, false},
        {"https://HOST/o/oauth2/v2/%61uth?redirect_uri=" + encoded, false},
        {"https://HOST/O/oauth2/v2/auth?redirect_uri=" + encoded, false},
        {"http://HOST/o/oauth2/v2/auth?redirect_uri=" + encoded, false},
        {"https://sub.HOST/o/oauth2/v2/auth?redirect_uri=" + encoded, false},
        {"https://HOST./o/oauth2/v2/auth?redirect_uri=" + encoded, false},
        {"https://other.example/o/oauth2/v2/auth?redirect_uri=" + encoded, false},
        {"", false},
    };
    for (const auto& [text, accepted] : cases) {
        const std::string url = with_host(text);
        EXPECT_EQ(is_antigravity_oauth_url(url), accepted) << url;
    }
}

TEST(CallbackRedirectUri, Cases) {
    const std::pair<const char*, bool> cases[] = {
        {"redirect_uri=http://localhost:51121/oauth-callback", true},
        {"redirect_uri=http%3a%2f%2flocalhost%3a51121%2foauth-callback", true},
        {"a=1&redirect_uri=http://localhost:51121/oauth-callback&b", true},
        {"redirect_uri&redirect_uri=http://localhost:51121/oauth-callback", true},
        {"redirect_uri=http://localhost:51121/oauth-callback=", false},
        {"redirect_uri=http://localhost:51121/oauth-callback%00", false},
        {"redirect_uri=+http://localhost:51121/oauth-callback", false},
        {"redirect_uri+=http://localhost:51121/oauth-callback", false},
        {"redirect_uri=", false},
        {"", false},
        {"redirect_uri", false},
        {"x=redirect_uri=http://localhost:51121/oauth-callback", false},
    };
    for (const auto& [query, accepted] : cases) {
        EXPECT_EQ(has_callback_redirect_uri(query), accepted) << query;
    }
}

TEST(CallbackRequest, TargetsOfTheFirstLine) {
    using namespace std::string_literals;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"GET /oauth-callback?state=a&code=b HTTP/1.1\r\nHost: localhost:51121\r\n\r\n",
         "/oauth-callback?state=a&code=b"},
        {"GET /oauth-callback?x=1 HTTP/1.1\nHost: a\n\n", "/oauth-callback?x=1"},
        {"GET\t/oauth-callback\tHTTP/1.1\r\n", "/oauth-callback"},
        {"GET    /oauth-callback?a=1     HTTP/1.1\r\n", "/oauth-callback?a=1"},
        {"  \t GET /oauth-callback HTTP/1.1 \r\n", "/oauth-callback"},
        {"POST /oauth-callback?code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "/oauth-callback?code=c"},
        {"GET /oauth-callback", "/oauth-callback"},
        {"GET /oauth-callback\r", "/oauth-callback"},
        {"GET /oauth-callback\r\r\n", "/oauth-callback"},
        {"X /oauth-callback? extra words here\r\n", "/oauth-callback?"},
        {"GET /oauth-callback?state=ab", "/oauth-callback?state=ab"},  // the read ended there
        {"GET\v/oauth-callback\fHTTP/1.1", "/oauth-callback"},
        {"GET\u00A0/oauth-callback\u3000HTTP/1.1", "/oauth-callback"},
        {"GET\u0085/oauth-callback\u2028x", "/oauth-callback"},
        {"GET\u1680/oauth-callback\u2000\u200A\u2029\u202F\u205Fx", "/oauth-callback"},
        {"GET /oauth-callback?a=\u200Bb HTTP/1.1", "/oauth-callback?a=\u200Bb"},
        {"GET /oauth-callback?a=\xff\xfe HTTP/1.1", "/oauth-callback?a=\uFFFD\uFFFD"},
        {"GET /oauth-callback?q=%20+%41 HTTP/1.1", "/oauth-callback?q=%20+%41"},
        {"GET /oauth-callback?a\0b HTTP/1.1"s, "/oauth-callback?a\0b"s},
        {"GET /oauth-callback\u200B HTTP/1.1", std::nullopt},
        {"GET /oauth-callback/ HTTP/1.1\r\n", std::nullopt},
        {"GET /oauth-callbackx HTTP/1.1\r\n", std::nullopt},
        {"GET /oauth-callback#x HTTP/1.1\r\n", std::nullopt},
        {"GET /OAUTH-CALLBACK?a HTTP/1.1\r\n", std::nullopt},
        {"GET /Oauth-callback HTTP/1.1\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\n", std::nullopt},
        {"GET http://localhost:51121/oauth-callback?a HTTP/1.1\r\n", std::nullopt},
        {"GET //oauth-callback HTTP/1.1\r\n", std::nullopt},
        {"GET /oauth-callbac", std::nullopt},
        {"/oauth-callback\r\n", std::nullopt},
        {"GET\r\n/oauth-callback", std::nullopt},
        {"GET /x HTTP/1.1\r\nGET /oauth-callback HTTP/1.1\r\n", std::nullopt},
        {"\r\nGET /oauth-callback HTTP/1.1\r\n", std::nullopt},
        {"\nGET /oauth-callback HTTP/1.1", std::nullopt},
        {"  \t  ", std::nullopt},
        {"", std::nullopt},
        {"\0\0\0"s, std::nullopt},
    };
    for (const auto& [request, target] : cases) {
        EXPECT_EQ(accepted_callback_target(request), target) << request;
    }
}

TEST(CallbackRequest, WhiteSpaceIsUnicodeWhiteSpace) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                              0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const char32_t other[] = {0x00,   0x08,   0x0E,   0x1C,   0x1F,   0x21,   0x7F,   0x84,
                              0x86,   0x9F,   0xA1,   0x180E, 0x1FFF, 0x200B, 0x200C, 0x2027,
                              0x202A, 0x2060, 0xFEFF, 0x2FFF, 0x3001, 0xFFFD};
    for (const char32_t c : white) {
        EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : other) {
        EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace vorn::oauth
