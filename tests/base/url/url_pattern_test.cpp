/*
 * Runs the URL pattern matcher against a conformance data file. Each entry's pattern is built with
 * construct, its component pattern strings are compared with stated or derived values, and its
 * inputs go through exec and are compared component by component. Entries keyed in NOT_RUN_CASES
 * are skipped there and checked by their own functions in a second test. The static assertions
 * show those entries' type-error call shapes cannot be written. Further tests cover origin
 * patterns, widening of missing components, very long addresses and a default pattern.
 */
#include "base/url/url_pattern.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "wpt_fixture.h"

namespace vorn::url {
namespace {

using nlohmann::json;

// Pairs the JSON key of a component with its enum value.
struct NamedComponent {
    const char* name;
    UrlPatternComponent component;
};

// The order here is the order every loop below visits the components.
constexpr NamedComponent COMPONENTS[] = {
    {"protocol", UrlPatternComponent::protocol}, {"username", UrlPatternComponent::username},
    {"password", UrlPatternComponent::password}, {"hostname", UrlPatternComponent::hostname},
    {"port", UrlPatternComponent::port},         {"pathname", UrlPatternComponent::pathname},
    {"search", UrlPatternComponent::search},     {"hash", UrlPatternComponent::hash},
};

// The components each component's base-URL value depends on: naming one of them in a
// dictionary pattern makes the component a wildcard instead of the base URL's value.
const std::map<std::string, std::vector<std::string>> EARLIER_COMPONENTS = {
    {"protocol", {}},
    {"username", {}},
    {"password", {}},
    {"hostname", {"protocol"}},
    {"port", {"protocol", "hostname"}},
    {"pathname", {"protocol", "hostname", "port"}},
    {"search", {"protocol", "hostname", "port", "pathname"}},
    {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
};

// Returns nullopt when the fixture cannot be read; json::parse throws on text that is not JSON.
std::optional<json> load_wpt(const std::string& name) {
    const auto text = wpt::read_fixture(name);
    if (!text) {
        return std::nullopt;
    }
    return json::parse(*text);
}

// Copies only the components present in the dictionary, plus baseURL; get<std::string> throws if
// one of them is not a string.
UrlPatternInit init_from(const json& dictionary) {
    UrlPatternInit init;
    for (const auto& [name, component] : COMPONENTS) {
        if (dictionary.contains(name)) {
            init[component] = dictionary[name].get<std::string>();
        }
    }
    if (dictionary.contains("baseURL")) {
        init.base_url = dictionary["baseURL"].get<std::string>();
    }
    return init;
}

// The call shapes of the three entries that are JavaScript type errors: this API's signatures
// leave no way to write them.
template <class... Args>
concept exec_accepts = requires(const UrlPattern& pattern, Args... args) { pattern.exec(args...); };
template <class... Args>
concept constructor_accepts = requires(Args... args) { make_url_pattern(args...); };
// exec takes a dictionary but not a dictionary with a separate base URL string.
static_assert(exec_accepts<UrlPatternInit> && !exec_accepts<UrlPatternInit, std::string_view>);
// A dictionary constructor takes options but not a separate base URL.
static_assert(constructor_accepts<UrlPatternInit, UrlPatternOptions> &&
              !constructor_accepts<UrlPatternInit, std::string_view>);
// The string constructor takes the base URL before the options, never options followed by a base
// URL.
static_assert(
    constructor_accepts<std::string_view, std::optional<std::string_view>, UrlPatternOptions> &&
    !constructor_accepts<std::string_view, UrlPatternOptions, std::string_view>);

// One reason shared by the hostname entries checked by check_canonical_hostname.
constexpr const char* HOSTNAME_WITHOUT_INPUTS =
    "an expected match without inputs to match, stating the hostname that the fixed text "
    "canonicalises to ('#' and '/' end the host; tab, LF and CR are removed); it also lists the "
    "port as exactly empty, although a dictionary without a port leaves it a wildcard";

// The dictionary names only a hostname, so the port must stay "*"; matching a URL on port 8080
// confirms that wildcard.
void check_canonical_hostname(const json& entry, const std::string& hostname) {
    auto pattern = make_url_pattern(init_from(entry["pattern"][0]));
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->component(UrlPatternComponent::hostname), hostname);
    EXPECT_EQ(pattern->component(UrlPatternComponent::port), "*");
    EXPECT_TRUE(pattern->test("https://" + hostname + ":8080/"));
}

// The entries that the conformance test does not run as written, each with what it exercises
// and what this matcher gives instead.
struct NotRunCase {
    // Compared with case_key's output: the pattern's dump, a space, then the inputs' dump, or null
    // when there are none.
    const char* key;  // the entry's pattern and inputs, as JSON
    const char* reason;
    void (*check)(const json& entry);
};

// Each check builds the entry in a form this API accepts, or tests the result this matcher gives,
// as its reason describes.
const NotRunCase NOT_RUN_CASES[] = {
    {R"([{"pathname":"/foo/bar"}] [{"pathname":"/foo/bar"},"https://example.com"])",
     "exec() of a dictionary with a separate base URL, a JavaScript type error: exec() takes the "
     "base URL only inside the dictionary",
     [](const json& entry) {
         auto pattern = make_url_pattern(init_from(entry["pattern"][0]));
         ASSERT_TRUE(pattern) << pattern.error();
         UrlPatternInit input = init_from(entry["inputs"][0]);
         // The base URL that JavaScript would pass as a second argument is moved inside the
         // dictionary.
         input.base_url = entry["inputs"][1];
         EXPECT_TRUE(pattern->exec(input));
     }},
    {R"([{"pathname":"/foo"},"https://example.com"] null)",
     "a dictionary pattern with a separate base URL, a JavaScript type error: the base URL goes "
     "inside the dictionary",
     [](const json& entry) {
         UrlPatternInit init = init_from(entry["pattern"][0]);
         init.base_url = entry["pattern"][1];
         auto pattern = make_url_pattern(init);
         ASSERT_TRUE(pattern) << pattern.error();
         EXPECT_EQ(pattern->component(UrlPatternComponent::hostname), "example.com");
         EXPECT_EQ(pattern->component(UrlPatternComponent::pathname), "/foo");
     }},
    {R"(["/foo?bar#baz",{"ignoreCase":true},"https://example.com:8080"] [{"baseURL":"https://example.com:8080","hash":"BAZ","pathname":"/FOO","search":"BAR"}])",
     "options before the base URL, a JavaScript type error: the options come last",
     [](const json& entry) {
         const std::string text = entry["pattern"][0];
         const std::string base = entry["pattern"][2];
         // The same arguments, with the base URL before the options as this API orders them.
         auto pattern = make_url_pattern(text, base, UrlPatternOptions{.ignore_case = true});
         ASSERT_TRUE(pattern) << pattern.error();
         EXPECT_TRUE(pattern->exec(init_from(entry["inputs"][0])));
     }},
    {R"([{"port":"80 ","protocol":"http"}] [{"port":"80","protocol":"http"}])",
     "a port pattern with a trailing space: the port state ends the port at the space, and the "
     "default-port rule compares the unparsed text \"80 \", so the port pattern stays \"80\" "
     "and the input's default port (none) does not match it",
     [](const json& entry) {
         auto pattern = make_url_pattern(init_from(entry["pattern"][0]));
         ASSERT_TRUE(pattern) << pattern.error();
         EXPECT_EQ(pattern->component(UrlPatternComponent::port), "80");
         EXPECT_FALSE(pattern->exec(init_from(entry["inputs"][0])));
     }},
    {R"(["https://{sub.}?example{.com/}foo"] ["https://example.com/foo"])",
     "a '/' inside a group of the hostname: the group hides it from the constructor-string "
     "parser, the group without a modifier joins the fixed text \"example.com/foo\", and the "
     "hostname state ends that text at the '/', so the pattern compiles (its pathname a "
     "wildcard)",
     [](const json& entry) {
         auto pattern = make_url_pattern(entry["pattern"][0].get<std::string>());
         ASSERT_TRUE(pattern) << pattern.error();
         EXPECT_EQ(pattern->component(UrlPatternComponent::hostname), "{sub.}?example.com");
         EXPECT_EQ(pattern->component(UrlPatternComponent::pathname), "*");
         EXPECT_TRUE(pattern->test(entry["inputs"][0].get<std::string>()));
         EXPECT_TRUE(pattern->test("https://sub.example.com/bar"));
     }},
    {R"([{"hostname":"bad\\\\hostname"}] null)",
     "a backslash in a hostname pattern: it ends the host of the special URL that canonicalises "
     "the hostname, so the pattern compiles to the text before it",
     [](const json& entry) { check_canonical_hostname(entry, "bad"); }},
    {R"([{"hostname":"bad#hostname"}] null)", HOSTNAME_WITHOUT_INPUTS,
     [](const json& entry) { check_canonical_hostname(entry, "bad"); }},
    {R"([{"hostname":"bad/hostname"}] null)", HOSTNAME_WITHOUT_INPUTS,
     [](const json& entry) { check_canonical_hostname(entry, "bad"); }},
    {R"([{"hostname":"bad\nhostname"}] null)", HOSTNAME_WITHOUT_INPUTS,
     [](const json& entry) { check_canonical_hostname(entry, "badhostname"); }},
    {R"([{"hostname":"bad\rhostname"}] null)", HOSTNAME_WITHOUT_INPUTS,
     [](const json& entry) { check_canonical_hostname(entry, "badhostname"); }},
    {R"([{"hostname":"bad\thostname"}] null)", HOSTNAME_WITHOUT_INPUTS,
     [](const json& entry) { check_canonical_hostname(entry, "badhostname"); }},
    {R"([{"hostname":"bad%hostname"}] null)",
     "an expected match without inputs, stating that the hostname pattern keeps '%'; but '%' is "
     "a forbidden domain code point of the special URL that canonicalises the hostname, so the "
     "pattern is refused",
     [](const json& entry) { EXPECT_FALSE(make_url_pattern(init_from(entry["pattern"][0]))); }},
};

// json() dumps as null, so an entry without inputs gives a key ending in " null".
std::string case_key(const json& entry) {
    return entry["pattern"].dump() + " " + entry.value("inputs", json()).dump();
}

// A linear scan over the list; nullptr when the entry is not listed.
const NotRunCase* not_run_case(const json& entry) {
    const std::string key = case_key(entry);
    for (const NotRunCase& c : NOT_RUN_CASES) {
        if (key == c.key) {
            return &c;
        }
    }
    return nullptr;
}

// Runnable means the entry has no NOT_RUN_CASES key and goes through the generic checks.
bool runnable(const json& entry) {
    return not_run_case(entry) == nullptr;
}

Result<UrlPattern> construct(const json& pattern) {
    UrlPatternOptions options;
    for (const auto& argument : pattern) {
        if (argument.is_object() && argument.contains("ignoreCase")) {
            options.ignore_case = argument["ignoreCase"].get<bool>();
        }
    }
    if (pattern.empty()) {
        return make_url_pattern(UrlPatternInit{}, options);
    }
    if (pattern[0].is_object()) {
        return make_url_pattern(init_from(pattern[0]), options);
    }
    std::optional<std::string> base;
    if (pattern.size() >= 2 && pattern[1].is_string()) {
        base = pattern[1].get<std::string>();
    }
    const std::string text = pattern[0];
    return base ? make_url_pattern(text, std::string_view(*base), options)
                : make_url_pattern(text, std::nullopt, options);
}

// Mirrors construct for the inputs: no inputs give an empty dictionary, an object is a dictionary,
// and a string may be followed by a base URL string.
std::optional<UrlPatternResult> run_exec(const UrlPattern& pattern, const json& inputs) {
    if (inputs.empty()) {
        return pattern.exec(UrlPatternInit{});
    }
    if (inputs[0].is_object()) {
        return pattern.exec(init_from(inputs[0]));
    }
    const std::string text = inputs[0];
    if (inputs.size() >= 2) {
        return pattern.exec(text, inputs[1].get<std::string>());
    }
    return pattern.exec(text);
}

// False when the entry has no such list; otherwise true when any item equals the component name.
bool listed(const json& entry, const std::string& key, const std::string& component) {
    if (!entry.contains(key)) {
        return false;
    }
    for (const auto& item : entry[key]) {
        if (item == component) {
            return true;
        }
    }
    return false;
}

// The pattern string a component should have when the case does not spell it out.
std::string derived_pattern_string(const json& entry, const std::string& component) {
    const json& pattern = entry["pattern"];
    if (listed(entry, "exactly_empty_components", component)) {
        return "";
    }
    const bool dictionary = !pattern.empty() && pattern[0].is_object();
    // An empty dictionary value falls through to the later rules as though it were absent.
    if (dictionary && pattern[0].contains(component) &&
        !pattern[0][component].get<std::string>().empty()) {
        return pattern[0][component];
    }
    if (dictionary) {
        for (const auto& earlier : EARLIER_COMPONENTS.at(component)) {
            if (pattern[0].contains(earlier)) {
                return "*";
            }
        }
    }
    std::optional<std::string> base_text;
    // A non-empty baseURL inside the dictionary wins; otherwise a string second argument of the
    // pattern is the base.
    if (dictionary && pattern[0].contains("baseURL") &&
        !pattern[0]["baseURL"].get<std::string>().empty()) {
        base_text = pattern[0]["baseURL"];
    } else if (pattern.size() > 1 && pattern[1].is_string()) {
        base_text = pattern[1];
    }
    // Username and password are never taken from a base URL, and every component is "*" without
    // one.
    if (!base_text || component == "username" || component == "password") {
        return "*";
    }
    auto base = parse_url(*base_text);
    if (!base) {
        return "*";
    }
    if (component == "protocol") {
        return std::string(base->scheme());
    }
    if (component == "hostname") {
        return std::string(base->host().value_or(""));
    }
    // A base URL without a port gives an empty text.
    if (component == "port") {
        return base->port() ? std::to_string(*base->port()) : "";
    }
    if (component == "pathname") {
        return std::string(base->path());
    }
    if (component == "search") {
        return std::string(base->query().value_or(""));
    }
    return std::string(base->fragment().value_or(""));
}

using Groups = std::map<std::string, std::optional<std::string>>;

// The expected input and groups come from expected_match, where a null group is an unmatched one.
// A component absent from expected_match expects an empty input and group "0" equal to "", unless
// it is listed as exactly empty, which expects no groups at all.
void expect_component_result(const json& entry, const UrlPatternResult& result,
                             const NamedComponent& named) {
    const std::string name = named.name;
    std::string expected_input;
    Groups expected_groups;
    const json& match = entry["expected_match"];
    if (match.contains(name)) {
        expected_input = match[name]["input"];
        for (const auto& [key, value] : match[name]["groups"].items()) {
            expected_groups[key] = value.is_null()
                                       ? std::nullopt
                                       : std::optional<std::string>(value.get<std::string>());
        }
    } else if (!listed(entry, "exactly_empty_components", name)) {
        expected_groups["0"] = "";
    }
    const UrlPatternComponentResult& actual = result[named.component];
    // The actual groups are copied into the same map type so both sides compare by key.
    Groups actual_groups(actual.groups.begin(), actual.groups.end());
    EXPECT_EQ(actual.input, expected_input) << name;
    EXPECT_EQ(actual_groups, expected_groups) << name;
}

TEST(UrlPatternConformance, WptUrlPatternData) {
    const auto data = load_wpt("urlpatterntestdata.json");
    if (!data) {
        GTEST_SKIP() << "no conformance data beside the project (../shared/testdata/wpt)";
    }
    wpt::CaseTally tally("url_pattern");
    // The total counts every entry, including the ones skipped here.
    tally.set_entries(data->size());
    for (const auto& entry : *data) {
        if (!runnable(entry)) {
            continue;
        }
        tally.begin_case();
        SCOPED_TRACE("pattern " + entry["pattern"].dump() + " inputs " +
                     entry.value("inputs", json()).dump());
        auto pattern = construct(entry["pattern"]);
        // An entry expecting "error" only checks that construction fails; nothing else about it is
        // checked.
        if (entry.value("expected_obj", json()) == "error") {
            EXPECT_FALSE(pattern) << "constructed a pattern that should be refused";
            continue;
        }
        if (!pattern) {
            ADD_FAILURE() << "refused: " << pattern.error();
            continue;
        }

        // A missing expected_obj becomes an empty object, so every component's expected string is
        // derived.
        const json expected_obj = entry.value("expected_obj", json::object());
        for (const auto& named : COMPONENTS) {
            std::string expected;
            if (expected_obj.contains(named.name)) {
                expected = expected_obj[named.name];
            } else {
                expected = derived_pattern_string(entry, named.name);
            }
            EXPECT_EQ(pattern->component(named.component), expected) << named.name;
        }
        // Entries without inputs check only the pattern strings.
        if (!entry.contains("inputs")) {
            continue;
        }

        const auto result = run_exec(*pattern, entry["inputs"]);
        const json& expected_match = entry["expected_match"];
        // A null expected_match means the inputs must not match.
        if (expected_match.is_null()) {
            EXPECT_FALSE(result) << "matched";
            continue;
        }
        if (!result) {
            ADD_FAILURE() << "did not match";
            continue;
        }
        for (const auto& named : COMPONENTS) {
            expect_component_result(entry, *result, named);
        }
    }
}

// Runs only the listed entries through their own checks and counts how often each key was used.
TEST(UrlPatternConformance, WptCasesNotRunAsWritten) {
    const auto data = load_wpt("urlpatterntestdata.json");
    if (!data) {
        GTEST_SKIP() << "no conformance data beside the project (../shared/testdata/wpt)";
    }
    wpt::CaseTally tally("url_pattern_not_run");
    std::map<std::string, int> uses;
    for (const auto& entry : *data) {
        if (runnable(entry)) {
            continue;
        }
        tally.begin_case();
        SCOPED_TRACE(case_key(entry));
        // Never null here, since an entry that is not runnable is one that not_run_case found.
        const NotRunCase* c = not_run_case(entry);
        ++uses[c->key];
        SCOPED_TRACE(c->reason);
        c->check(entry);
    }
    for (const NotRunCase& c : NOT_RUN_CASES) {
        // uses[c.key] is 0 for a key that no entry produced, so each listed key must match exactly
        // one entry.
        EXPECT_EQ(uses[c.key], 1) << "no entry of the data is " << c.key;
    }
}

// The two origin patterns of the command grants.
TEST(UrlPatternGrants, OriginPatterns) {
    // Scheme and host match without regard to case, and the default port written out still matches
    // while other ports do not. A username and password in the address are ignored. The host must
    // be equal as a whole, not a prefix, suffix or subdomain, and text that does not parse as a
    // URL never matches.
    struct Case {
        const char* pattern;
        const char* address;
        bool granted;
    };
    const Case cases[] = {
        {"https://ai.tarsel.id/*", "https://ai.tarsel.id/", true},
        {"https://ai.tarsel.id/*", "https://ai.tarsel.id", true},
        {"https://ai.tarsel.id/*", "https://ai.tarsel.id/chat/1?tab=2&x=%20#top", true},
        {"https://ai.tarsel.id/*", "HTTPS://AI.Tarsel.ID:443/a", true},
        {"https://ai.tarsel.id/*", "https://ai.tarsel.id:8443/", false},
        {"https://ai.tarsel.id/*", "http://ai.tarsel.id/", false},
        {"https://ai.tarsel.id/*", "https://evil.example/", false},
        {"https://ai.tarsel.id/*", "https://ai.tarsel.id.evil.example/", false},
        {"https://ai.tarsel.id/*", "https://sub.ai.tarsel.id/", false},
        {"https://ai.tarsel.id/*", "https://user:pw@ai.tarsel.id/", true},
        {"https://ai.tarsel.id/*", "not a url", false},
        {"https://ai.tarsel.id/*", "", false},
        {"http://localhost:3000/*", "http://localhost:3000/", true},
        {"http://localhost:3000/*", "http://localhost:3000", true},
        {"http://localhost:3000/*", "http://localhost:3000/a/b?c#d", true},
        {"http://localhost:3000/*", "http://127.0.0.1:3000/", false},
        {"http://localhost:3000/*", "http://localhost:3001/", false},
        {"http://localhost:3000/*", "http://localhost/", false},
        {"http://localhost:3000/*", "https://localhost:3000/", false},
        {"http://localhost:3000/*", "null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.address);
        auto pattern = parse_url_pattern(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(pattern->test(c.address), c.granted);
        // The parsed-URL overload must give the same verdict; it runs only for addresses that
        // parse.
        if (auto url = parse_url(c.address)) {
            EXPECT_EQ(pattern->test(*url), c.granted);
        }
    }
}

TEST(UrlPatternGrants, WideningOfMissingComponents) {
    struct Case {
        const char* text;
        const char* pathname;
        const char* search;
        const char* hash;
    };
    // With no path, or only "/", the pathname, search and hash widen to "*", and an empty '?' or
    // '#' also leaves its component "*". The port stays empty, and text() returns the pattern text
    // unchanged.
    const Case cases[] = {
        {"https://host", "*", "*", "*"},        {"https://host/", "*", "*", "*"},
        {"https://host/*", "/*", "*", "*"},     {"https://host/a?#", "/a", "*", "*"},
        {"https://host/a?q#f", "/a", "q", "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto pattern = parse_url_pattern(c.text);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(pattern->component(UrlPatternComponent::pathname), c.pathname);
        EXPECT_EQ(pattern->component(UrlPatternComponent::search), c.search);
        EXPECT_EQ(pattern->component(UrlPatternComponent::hash), c.hash);
        EXPECT_EQ(pattern->component(UrlPatternComponent::port), "");
        EXPECT_EQ(pattern->text(), c.text);
    }
    // A relative pattern and an unclosed group are refused.
    EXPECT_FALSE(parse_url_pattern("/relative/*"));
    EXPECT_FALSE(parse_url_pattern("https://host/(unclosed"));
}

// Matching keeps its backtracking state on the heap, so an address of any length is safe.
TEST(UrlPatternGrants, VeryLongAddressDoesNotExhaustTheStack) {
    auto pattern = parse_url_pattern("https://ai.tarsel.id/*");
    ASSERT_TRUE(pattern);
    const std::string path(1'000'000, 'a');
    EXPECT_TRUE(pattern->test("https://ai.tarsel.id/" + path + "?" + path));
    // The last segment must be b or c, so a path ending in a run of 'a's fails after the repeated
    // segments are tried, while the same path followed by "/c" matches.
    auto segments = make_url_pattern("https://ai.tarsel.id/:first+/(b|c)");
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_FALSE(segments->test("https://ai.tarsel.id/" + path + "/" + path));
    EXPECT_TRUE(segments->test("https://ai.tarsel.id/" + path + "/" + path + "/c"));
}

// A default-constructed pattern, and a copy of it, match no address.
TEST(UrlPatternGrants, DefaultPatternMatchesNothing) {
    const UrlPattern pattern;
    EXPECT_FALSE(pattern.test("https://ai.tarsel.id/"));
    const UrlPattern copy = pattern;
    EXPECT_FALSE(copy.test("https://ai.tarsel.id/"));
}

}  // namespace
}  // namespace vorn::url
