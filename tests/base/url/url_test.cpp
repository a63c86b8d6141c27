#include "base/url/url.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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
        const int next = unit_at(i + 6);
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(json, i, 12);
            i += 11;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out.append(json, i, 6);
            i += 5;
        }
    }
    return out;
}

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

TEST(UrlConformance, WptUrlTestData) {
    const auto data = load_wpt("urltestdata.json");
    if (!data) {
        GTEST_SKIP() << "no conformance data beside the project (../shared/testdata/wpt)";
    }
    wpt::CaseTally tally("url");
    for (const auto& entry : *data) {
        if (!entry.is_object()) {
            continue;  // comments
        }
        tally.begin_case();
        const std::string input = entry["input"];
        SCOPED_TRACE("input: " + input);
        std::optional<Url> base;
        if (entry["base"].is_string()) {
            auto parsed_base = parse_url(entry["base"].get<std::string>());
            if (!parsed_base) {
                ADD_FAILURE() << "base does not parse: " << parsed_base.error();
                continue;
            }
            base = *parsed_base;
        }
        auto url = parse_url(input, base ? &*base : nullptr);
        if (entry.value("failure", false)) {
            EXPECT_FALSE(url) << "parsed as " << (url ? url->href() : "");
            continue;
        }
        if (!url) {
            ADD_FAILURE() << "refused: " << url.error();
            continue;
        }
        EXPECT_EQ(url->href(), entry["href"].get<std::string>());
        if (entry.contains("origin")) {
            EXPECT_EQ(url->origin(), entry["origin"].get<std::string>());
        }
        EXPECT_EQ(std::string(url->scheme()) + ":", entry["protocol"].get<std::string>());
        EXPECT_EQ(url->username(), entry["username"].get<std::string>());
        EXPECT_EQ(url->password(), entry["password"].get<std::string>());
        const std::string hostname(url->host().value_or(""));
        const std::string port = url->port() ? std::to_string(*url->port()) : "";
        EXPECT_EQ(hostname, entry["hostname"].get<std::string>());
        EXPECT_EQ(port, entry["port"].get<std::string>());
        EXPECT_EQ(port.empty() ? hostname : hostname + ":" + port,
                  entry["host"].get<std::string>());
        EXPECT_EQ(url->path(), entry["pathname"].get<std::string>());
        EXPECT_EQ(search_of(*url), entry["search"].get<std::string>());
        EXPECT_EQ(hash_of(*url), entry["hash"].get<std::string>());
    }
}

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
        for (const auto& pair : entry["output"]) {
            expected.emplace_back(pair[0], pair[1]);
        }
        EXPECT_EQ(parse_form_pairs(input), expected);
    }
}

}  // namespace
}  // namespace vorn::url
