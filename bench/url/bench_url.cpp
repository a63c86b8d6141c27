// The command grants: compiling their URL patterns, and the grant check of a call as the bridge
// makes it (the program's own authority, given the text of the caller's Origin header) for
// granted and refused callers and one of 1 MB. The floors reach the same verdicts from the same
// texts: a parse of the origin and a comparison of scheme, host and port, and a comparison of
// the texts alone.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/url/url.h"
#include "base/url/url_pattern.h"
#include "config/app_config.h"
#include "config/permissions.h"

namespace {

using namespace vorn;

const config::BuildSettings& settings() {
    static const config::BuildSettings compiled = config::compiled_build_settings();
    return compiled;
}

const webshell::CommandAuthority& authority() {
    static const webshell::CommandAuthority built = *config::build_authority(settings());
    return built;
}

// The Origin texts of two granted callers and two refused ones.
std::vector<std::string> caller_origins() {
    const std::string service = config::service_origin(settings());
    return {service, "http://localhost:3000", "https://evil.example", service + ".evil.example"};
}
constexpr int GRANTED_CALLERS = 2;

// The bridge's question for a call of the main window's page.
bool grant_check(const std::string& origin) {
    return authority()
        .resolve_command_access("read_local_spreadsheet", webshell::MAIN_WINDOW_LABEL,
                                webshell::MAIN_WINDOW_LABEL, webshell::Caller{false, origin + "/"})
        .has_value();
}

void expect_granted(benchmark::State& state, int granted) {
    if (granted != GRANTED_CALLERS) {
        state.SkipWithError("not the grant check's verdicts");
    }
}

void BM_CompileGrants(benchmark::State& state) {
    const std::string grants[] = {config::service_origin_pattern(settings()),
                                  std::string(config::DEV_SERVER_ORIGIN_PATTERN)};
    for (auto _ : state) {
        for (const auto& grant : grants) {
            auto pattern = url::parse_url_pattern(grant);
            benchmark::DoNotOptimize(pattern);
        }
    }
}
BENCHMARK(BM_CompileGrants);

void BM_GrantCheck(benchmark::State& state) {
    const std::vector<std::string> origins = caller_origins();
    int granted = 0;
    for (auto _ : state) {
        granted = 0;
        for (const auto& origin : origins) {
            granted += grant_check(origin) ? 1 : 0;
        }
        benchmark::DoNotOptimize(granted);
    }
    expect_granted(state, granted);
}
BENCHMARK(BM_GrantCheck);

void BM_GrantCheckFloorParsed(benchmark::State& state) {
    struct Origin {
        std::string scheme;
        std::string host;
        std::optional<std::uint16_t> port;
    };
    const Origin grants[] = {{"https", settings().service_host, std::nullopt},
                             {"http", "localhost", std::uint16_t{3000}}};
    const std::vector<std::string> origins = caller_origins();
    int granted = 0;
    for (auto _ : state) {
        granted = 0;
        for (const auto& origin : origins) {
            const auto caller = url::parse_url(origin + "/");
            for (const auto& grant : grants) {
                granted += caller && caller->scheme() == grant.scheme &&
                                   caller->host() == grant.host && caller->port() == grant.port
                               ? 1
                               : 0;
            }
        }
        benchmark::DoNotOptimize(granted);
    }
    expect_granted(state, granted);
}
BENCHMARK(BM_GrantCheckFloorParsed);

void BM_GrantCheckFloorText(benchmark::State& state) {
    const std::string grants[] = {config::service_origin(settings()), "http://localhost:3000"};
    const std::vector<std::string> origins = caller_origins();
    int granted = 0;
    for (auto _ : state) {
        granted = 0;
        for (const auto& origin : origins) {
            for (const auto& grant : grants) {
                granted += origin == grant ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(granted);
    }
    expect_granted(state, granted);
}
BENCHMARK(BM_GrantCheckFloorText);

// A refused caller whose host is 1 MB long.
void BM_GrantCheckLongOrigin(benchmark::State& state) {
    const std::string origin = "https://" + std::string(1'000'000, 'a') + ".example";
    for (auto _ : state) {
        benchmark::DoNotOptimize(grant_check(origin));
    }
}
BENCHMARK(BM_GrantCheckLongOrigin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
