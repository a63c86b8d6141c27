// The command grants' URL patterns: compiling them, and testing the addresses a call comes from
// (granted, refused, and one of 1 MB) against them. The floor is the same verdicts from a plain
// comparison of scheme, host and port.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/url/url.h"
#include "base/url/url_pattern.h"

namespace {

const char* const GRANTS[] = {"https://ai.tarsel.id/*", "http://localhost:3000/*"};

// Two granted callers and two refused ones.
std::vector<vorn::url::Url> parsed_callers() {
    std::vector<vorn::url::Url> callers;
    for (const char* address : {"https://ai.tarsel.id/chat", "http://localhost:3000/",
                                "https://evil.example/", "https://ai.tarsel.id.evil.example/x"}) {
        callers.push_back(*vorn::url::parse_url(address));
    }
    return callers;
}

void BM_CompileGrants(benchmark::State& state) {
    for (auto _ : state) {
        for (const char* grant : GRANTS) {
            auto pattern = vorn::url::parse_url_pattern(grant);
            benchmark::DoNotOptimize(pattern);
        }
    }
}
BENCHMARK(BM_CompileGrants);

// Every caller address against every grant, as the authority does for a refused call.
void BM_TestCallers(benchmark::State& state) {
    std::vector<vorn::url::UrlPattern> patterns;
    for (const char* grant : GRANTS) {
        patterns.push_back(*vorn::url::parse_url_pattern(grant));
    }
    const std::vector<vorn::url::Url> callers = parsed_callers();
    for (auto _ : state) {
        int granted = 0;
        for (const auto& caller : callers) {
            for (const auto& pattern : patterns) {
                granted += pattern.test(caller) ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(granted);
    }
}
BENCHMARK(BM_TestCallers);

void BM_TestCallersFloor(benchmark::State& state) {
    struct Origin {
        std::string scheme;
        std::string host;
        std::optional<std::uint16_t> port;
    };
    const Origin grants[] = {{"https", "ai.tarsel.id", std::nullopt},
                             {"http", "localhost", std::uint16_t{3000}}};
    const std::vector<vorn::url::Url> callers = parsed_callers();
    for (auto _ : state) {
        int granted = 0;
        for (const auto& caller : callers) {
            for (const auto& grant : grants) {
                granted += caller.scheme() == grant.scheme && caller.host() == grant.host &&
                                   caller.port() == grant.port
                               ? 1
                               : 0;
            }
        }
        benchmark::DoNotOptimize(granted);
    }
}
BENCHMARK(BM_TestCallersFloor);

void BM_TestLongAddress(benchmark::State& state) {
    const auto pattern = *vorn::url::parse_url_pattern(GRANTS[0]);
    const auto url = *vorn::url::parse_url("https://ai.tarsel.id/" + std::string(1'000'000, 'a'));
    for (auto _ : state) {
        benchmark::DoNotOptimize(pattern.test(url));
    }
}
BENCHMARK(BM_TestLongAddress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
