/*
 * Tests the URL parser and the form-urlencoded pair parser against tables in this file and, when
 * the web-platform-tests data folder exists, against its JSON files. load_wpt reads a data file
 * through wpt::read_fixture, rewrites lone surrogate escapes and parses the JSON. Each entry then
 * goes through parse_url, against a parsed base when it has one, and is compared on href, origin
 * and every component. search_of and hash_of rebuild the "?" and "#" strings the data expects. A
 * wpt::CaseTally counts the passing cases; begin_case must run before each case's expectations so
 * that the previous case is closed and a failure is charged to the right case.
 */
#include "base/url/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wpt_fixture.h"

namespace vorn::url {
namespace {

// The data holds lone UTF-16 surrogates, which a URL parser receives as U+FFFD (the page's
// strings reach it as Unicode scalar values); nlohmann rejects them, so they are replaced first.
std::string replace_lone_surrogates(const std::string& json) {
    const auto unit_at = [&](std::size_t i) -> int {
        if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') {
            return -1;
        }
        return std::stoi(json.substr(i + 2, 4), nullptr, 16);
    };
    std::string out;
    out.reserve(json.size());
    // Plain bytes, UTF-8 sequences included, are copied one at a time; only backslashes need a
    // closer look.
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\') {
            out.push_back(json[i]);
            continue;
        }
        const int unit = unit_at(i);
        if (unit < 0) {  // another escape: copy it whole
            out.append(json, i, 2);
            ++i;
            continue;
        }
        // The unit of a possible low surrogate starts six characters later; it is -1 when nothing
        // escaped follows.
        const int next = unit_at(i + 6);
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(json, i, 12);
            i += 11;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
        } else {
            // An escape of an ordinary code unit is copied unchanged.
            out.append(json, i, 6);
            i += 5;
        }
    }
    return out;
}

// Gives nothing when the data is unavailable; read_fixture has already recorded a failure if the
// folder exists but the file does not. A malformed file makes nlohmann::json::parse throw rather
// than return.
std::optional<nlohmann::json> load_wpt(const std::string& name) {
    const auto text = wpt::read_fixture(name);
    if (!text) {
        return std::nullopt;
    }
    return nlohmann::json::parse(replace_lone_surrogates(*text));
}

std::string search_of(const Url& url) {
    const auto query = url.query();
    return query && !query->empty() ? "?" + std::string(*query) : "";
}

std::string hash_of(const Url& url) {
    const auto fragment = url.fragment();
    return fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
}

struct HrefCase {
    const char* input;
    const char* base;  // nullptr: none
    const char* href;  // nullptr: the parser refuses the input
};

// A table of its own, so that the parser is tested also where the conformance data is absent.
// Each case is the URL standard's result (as a browser's `new URL(input, base)` gives it).
TEST(Url, ParsesAsTheStandardDoes) {
    const HrefCase cases[] = {
        // Hosts: lower case, percent-decoded, IDNA (non-transitional), forbidden code points.
        {"HTTP://EXAMPLE.COM/Path", nullptr, "http://example.com/Path"},
        {"http://ex%41mple.com/", nullptr, "http://example.com/"},
        {"http://example.com./", nullptr, "http://example.com./"},
        {"http://Bücher.de/", nullptr, "http://xn--bcher-kva.de/"},
        {"http://faß.de/", nullptr, "http://xn--fa-hia.de/"},
        {"http://ＥＸＡＭＰＬＥ．com/", nullptr, "http://example.com/"},
        {"http://a b/", nullptr, nullptr},
        {"http://a%20b/", nullptr, nullptr},
        {"http://a<b/", nullptr, nullptr},
        {"http://xn--/", nullptr, nullptr},
        {"foo://a b/", nullptr, nullptr},
        {"foo://ä/", nullptr, "foo://%C3%A4/"},
        // IPv4: hex and octal parts, a short form's last part filling the rest, overflow.
        {"http://192.168.0.1/", nullptr, "http://192.168.0.1/"},
        {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
        {"http://0300.0250.0.1/", nullptr, "http://192.168.0.1/"},
        {"http://3232235521/", nullptr, "http://192.168.0.1/"},
        {"http://192.168.257/", nullptr, "http://192.168.1.1/"},
        {"http://192.168.0.257/", nullptr, nullptr},
        {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
        {"http://4294967296/", nullptr, nullptr},
        {"http://1.2.3.4.5/", nullptr, nullptr},
        {"http://1.2.3.08/", nullptr, nullptr},
        {"http://foo.09/", nullptr, nullptr},
        {"http://1.2.3.a/", nullptr, "http://1.2.3.a/"},
        {"foo://0x7f.1/", nullptr, "foo://0x7f.1/"},
        // IPv6: the first longest run of zeros compressed (never a single one), embedded IPv4.
        {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
        {"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/"},
        {"http://[1:0:0:0:0:0:0:0]/", nullptr, "http://[1::]/"},
        {"http://[1:0:1:0:1:0:1:0]/", nullptr, "http://[1:0:1:0:1:0:1:0]/"},
        {"http://[::FFFF:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
        {"http://[1::2::3]/", nullptr, nullptr},
        {"http://[::1.2.3]/", nullptr, nullptr},
        {"http://[::1/", nullptr, nullptr},
        {"http://[example.com]/", nullptr, nullptr},
        {"http://[::1]:8080/", nullptr, "http://[::1]:8080/"},
        // Percent-encoding: each component its own set; '%' without two hex digits stays.
        {"http://h/ä b%zz%41", nullptr, "http://h/%C3%A4%20b%zz%41"},
        {"http://h/?a b'\"<", nullptr, "http://h/?a%20b%27%22%3C"},
        {"foo://h/?a b'", nullptr, "foo://h/?a%20b'"},
        {"http://h/#a b`<", nullptr, "http://h/#a%20b%60%3C"},
        {"http://us er:p@ss@h/", nullptr, "http://us%20er:p%40ss@h/"},
        {"http://:@h/", nullptr, "http://h/"},
        {"http://h/\xF0\x9F\x98\x80", nullptr, "http://h/%F0%9F%98%80"},
        // Dot segments, also percent-encoded; a drive letter is never popped.
        {"http://h/a/b/./../c", nullptr, "http://h/a/c"},
        {"http://h/a/%2e%2E/b", nullptr, "http://h/b"},
        {"http://h/a/.%2e", nullptr, "http://h/"},
        {"http://h/../../..", nullptr, "http://h/"},
        {"http://h/a/..b/", nullptr, "http://h/a/..b/"},
        {"../../../g", "http://h/a/b/c?q", "http://h/g"},
        {"file:///C:/../x", nullptr, "file:///C:/x"},
        {"foo://h/a/../b", nullptr, "foo://h/b"},
        // Special schemes: '\\' as '/', default ports dropped, tabs and newlines removed.
        {"http:\\\\h\\a\\b", nullptr, "http://h/a/b"},
        {"foo:\\\\h\\a", nullptr, "foo:\\\\h\\a"},
        {"http://h:80/", nullptr, "http://h/"},
        {"https://h:443/", nullptr, "https://h/"},
        {"https://h:80/", nullptr, "https://h:80/"},
        {"foo://h:80/", nullptr, "foo://h:80/"},
        {"http://h:0080/", nullptr, "http://h/"},
        {"http://h:65535/", nullptr, "http://h:65535/"},
        {"http://h:65536/", nullptr, nullptr},
        {"http://h:8x/", nullptr, nullptr},
        {"http:h/p", nullptr, "http://h/p"},
        {"http:///h/p", nullptr, "http://h/p"},
        {"  \thttp://h\n/p\r ", nullptr, "http://h/p"},
        {"file://localhost/etc", nullptr, "file:///etc"},
        {"file:c:\\x", nullptr, "file:///c:/x"},
        // Against a base.
        {"?x", "http://h/p?q#f", "http://h/p?x"},
        {"#g", "http://h/p?q#f", "http://h/p?q#g"},
        {"//o/p", "https://h/a", "https://o/p"},
        {"/p", "http://u@h:81/a/b", "http://u@h:81/p"},
        {"", "http://h/p?q#f", "http://h/p?q"},
        {"g:h", "http://h/p", "g:h"},
        {"http:p", "http://h/a/b", "http://h/a/p"},
        // Opaque paths, and references that need a base they cannot use.
        {"mailto:Someone@Example.com", nullptr, "mailto:Someone@Example.com"},
        {"data:text/plain,a b ", nullptr, "data:text/plain,a b"},
        {"a:\x01 b", nullptr, "a:%01 b"},
        {"y", "mailto:x", nullptr},
        {"#y", "mailto:x", "mailto:x#y"},
        {"h/p", nullptr, nullptr},
        {"//h/p", nullptr, nullptr},
        {"http://", nullptr, nullptr},
        {"http://u@/", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"1http://h/", nullptr, nullptr},
    };
    // A base that does not parse is an error in the table itself. ASSERT_TRUE then leaves the
    // whole test, so none of the remaining cases run.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("input: ") + c.input +
                     (c.base ? std::string(" base: ") + c.base : ""));
        std::optional<Url> base;
        if (c.base != nullptr) {
            auto parsed_base = parse_url(c.base);
            ASSERT_TRUE(parsed_base) << parsed_base.error();
            base = *parsed_base;
        }
        // The base is passed as a pointer, which is null when the case has none.
        const auto url = parse_url(c.input, base ? &*base : nullptr);
        if (c.href == nullptr) {
            // gtest evaluates the streamed message only when the expectation fails, which is only
            // when url holds a value, so href() is reached only on a parsed URL.
            EXPECT_FALSE(url) << "parsed as " << url->href();
        } else if (!url) {
            // A refusal where a result was expected reports the parser's error instead of
            // comparing an href.
            ADD_FAILURE() << "refused: " << url.error();
        } else {
            EXPECT_EQ(url->href(), c.href);
        }
    }
}

// The components and the origin beside the serialisation: an empty query or fragment is there,
// an absent one is not; a port is given only when it is not the scheme's default.
TEST(Url, ComponentsAndOrigin) {
    struct Case {
        const char* input;
        const char* scheme;
        const char* username;
        const char* password;
        std::optional<std::string_view> host;
        std::optional<std::uint16_t> port;
        const char* path;
        std::optional<std::string_view> query;
        std::optional<std::string_view> fragment;
        const char* origin;
        bool opaque_path;
    };
    const Case cases[] = {
        {"https://u:p@H.example:8443/a/b?q=1#f", "https", "u", "p", "h.example", 8443, "/a/b",
         "q=1", "f", "https://h.example:8443", false},
        {"http://h:80/?#", "http", "", "", "h", std::nullopt, "/", "", "", "http://h", false},
        {"http://[::1]:3000/", "http", "", "", "[::1]", 3000, "/", std::nullopt, std::nullopt,
         "http://[::1]:3000", false},
        {"foo://h:80/p", "foo", "", "", "h", 80, "/p", std::nullopt, std::nullopt, "null", false},
        {"foo:/a/b", "foo", "", "", std::nullopt, std::nullopt, "/a/b", std::nullopt, std::nullopt,
         "null", false},
        {"file:///tmp/x", "file", "", "", "", std::nullopt, "/tmp/x", std::nullopt, std::nullopt,
         "null", false},
        {"mailto:x@y", "mailto", "", "", std::nullopt, std::nullopt, "x@y", std::nullopt,
         std::nullopt, "null", true},
        {"blob:https://a.example:443/id", "blob", "", "", std::nullopt, std::nullopt,
         "https://a.example:443/id", std::nullopt, std::nullopt, "https://a.example", true},
    };
    // ASSERT_TRUE leaves the test at the first refused input, skipping the later rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("input: ") + c.input);
        const auto url = parse_url(c.input);
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->username(), c.username);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->origin(), c.origin);
        EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
    }
}

TEST(Url, FormPairs) {
    struct Case {
        const char* input;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    // The expected pairs show the rules being checked. Empty pieces between '&'s are dropped. A
    // piece without '=' gets an empty value, and "=x" gets an empty name. Only the first '='
    // splits, so "x=1=2" keeps "1=2" as the value. '+' becomes a space before percent-decoding, so
    // "%2B" still gives '+'. A '%' without two hex digits stays literal. Decoded bytes that are
    // not valid UTF-8 become U+FFFD (EF BF BD).
    const Case cases[] = {
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"&&a&=x&", {{"a", ""}, {"", "x"}}},
        {"a+b=c%20d+%2B", {{"a b", "c d +"}}},
        {"k=%zz%4&k=%C3%A4", {{"k", "%zz%4"}, {"k", "\xC3\xA4"}}},
        {"x=1=2", {{"x", "1=2"}}},
        {"%FF=%C3", {{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_form_pairs(c.input), c.pairs) << c.input;
    }
}

TEST(UrlConformance, WptUrlTestData) {
    const auto data = load_wpt("urltestdata.json");
    // A missing data folder reports the test as skipped rather than passed.
    if (!data) {
        GTEST_SKIP() << "no conformance data beside the project (../shared/testdata/wpt)";
    }
    wpt::CaseTally tally("url");
    for (const auto& entry : *data) {
        // The file mixes plain strings, which are comments, with case objects; only objects are
        // counted as cases.
        if (!entry.is_object()) {
            continue;  // comments
        }
        // Starting the case before any expectation lets the tally see whether this entry adds a
        // failure. A case left early through continue is still closed by the next begin_case or by
        // the tally's destruction.
        tally.begin_case();
        const std::string input = entry["input"];
        SCOPED_TRACE("input: " + input);
        std::optional<Url> base;
        // A null or missing base means the input is parsed on its own.
        if (entry["base"].is_string()) {
            auto parsed_base = parse_url(entry["base"].get<std::string>());
            if (!parsed_base) {
                ADD_FAILURE() << "base does not parse: " << parsed_base.error();
                continue;
            }
            base = *parsed_base;
        }
        auto url = parse_url(input, base ? &*base : nullptr);
        // An entry without a "failure" key is expected to parse.
        if (entry.value("failure", false)) {
            // Here the message is guarded, because it is built only when parsing unexpectedly
            // succeeded.
            EXPECT_FALSE(url) << "parsed as " << (url ? url->href() : "");
            continue;
        }
        if (!url) {
            ADD_FAILURE() << "refused: " << url.error();
            continue;
        }
        EXPECT_EQ(url->href(), entry["href"].get<std::string>());
        // Some entries give no origin, and then it is not compared.
        if (entry.contains("origin")) {
            EXPECT_EQ(url->origin(), entry["origin"].get<std::string>());
        }
        // The data's "protocol" carries the trailing colon, as in "https:".
        EXPECT_EQ(std::string(url->scheme()) + ":", entry["protocol"].get<std::string>());
        EXPECT_EQ(url->username(), entry["username"].get<std::string>());
        EXPECT_EQ(url->password(), entry["password"].get<std::string>());
        // A URL without a host compares as an empty hostname, and a missing port as an empty
        // string.
        const std::string hostname(url->host().value_or(""));
        const std::string port = url->port() ? std::to_string(*url->port()) : "";
        EXPECT_EQ(hostname, entry["hostname"].get<std::string>());
        EXPECT_EQ(port, entry["port"].get<std::string>());
        // The data's "host" joins the two when a port is given, as in "[::1]:3000"; otherwise it
        // is the bare hostname.
        EXPECT_EQ(port.empty() ? hostname : hostname + ":" + port,
                  entry["host"].get<std::string>());
        EXPECT_EQ(url->path(), entry["pathname"].get<std::string>());
        EXPECT_EQ(search_of(*url), entry["search"].get<std::string>());
        EXPECT_EQ(hash_of(*url), entry["hash"].get<std::string>());
    }
}

// Every entry of this file is a case; nothing in it is skipped as a comment.
TEST(UrlConformance, WptFormUrlencodedData) {
    const auto data = load_wpt("urlencoded-parser-data.json");
    if (!data) {
        GTEST_SKIP() << "no conformance data beside the project (../shared/testdata/wpt)";
    }
    wpt::CaseTally tally("form_urlencoded");
    for (const auto& entry : *data) {
        tally.begin_case();
        const std::string input = entry["input"];
        SCOPED_TRACE("input: " + input);
        std::vector<std::pair<std::string, std::string>> expected;
        // "output" is an array of two-element arrays, and each element converts to std::string in
        // emplace_back.
        for (const auto& pair : entry["output"]) {
            expected.emplace_back(pair[0], pair[1]);
        }
        EXPECT_EQ(parse_form_pairs(input), expected);
    }
}

}  // namespace
}  // namespace vorn::url
