// Encode and decode of one 25 MiB payload (26,214,400 bytes, ~93 MB of JSON text) by our codec,
// by nlohmann::json and by memcpy (the floor). Each benchmark reports the peak resident memory
// of the process while it ran ("peak_MB"); run.sh runs each in a process of its own.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/arguments.h"
#include "base/json/byte_array.h"
#include "platform/system/memory_hint.h"

namespace {

constexpr std::size_t PAYLOAD_BYTES = 26'214'400;

// The same generator as node_json.mjs, so both see the same payload.
std::vector<std::uint8_t> make_payload() {
    std::vector<std::uint8_t> bytes(PAYLOAD_BYTES);
    std::uint32_t state = 1;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

std::string make_text() {
    std::string text;
    vorn::json::write_byte_array(text, make_payload());
    return text;
}

// Linux keeps a high-water mark of resident memory that can be reset.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_memory_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

void finish(benchmark::State& state, std::size_t text_bytes, double peak_mb = peak_memory_mb()) {
    state.counters["peak_MB"] = peak_mb;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_bytes));
}

void BM_Memcpy(benchmark::State& state) {
    const std::string text = make_text();
    std::string copy(text.size(), '\0');
    reset_peak_memory();
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    finish(state, text.size());
}

void BM_MemcpyFreshMemory(benchmark::State& state) {
    const std::string text = make_text();
    reset_peak_memory();
    for (auto _ : state) {
        char* copy = static_cast<char*>(std::malloc(text.size()));
        std::memcpy(copy, text.data(), text.size());
        benchmark::DoNotOptimize(copy);
        std::free(copy);
    }
    finish(state, text.size());
}

const char* path_name(vorn::json::detail::ByteArrayPath path) {
    using vorn::json::detail::ByteArrayPath;
    switch (path) {
        case ByteArrayPath::Careful:
            return "careful";
        case ByteArrayPath::Portable:
            return "portable";
        case ByteArrayPath::Sse2:
            return "sse2";
        case ByteArrayPath::Avx2:
            return "avx2";
        case ByteArrayPath::Avx512:
            return "avx512";
    }
    return "?";
}

// A path this CPU cannot run would silently measure the portable code instead.
bool runnable(benchmark::State& state, vorn::json::detail::ByteArrayPath path) {
    if (!vorn::json::detail::byte_array_path_available(path)) {
        state.SkipWithError("this CPU cannot run the path");
        return false;
    }
    state.SetLabel(path_name(path));
    return true;
}

void encode(benchmark::State& state, vorn::json::detail::ByteArrayPath path, bool reuse) {
    if (!runnable(state, path)) {
        return;
    }
    const auto bytes = make_payload();
    std::string text;
    reset_peak_memory();
    for (auto _ : state) {
        if (reuse) {
            text.clear();
        } else {
            std::string().swap(text);
        }
        vorn::json::detail::write_byte_array(text, bytes, path);
        benchmark::DoNotOptimize(text.data());
    }
    finish(state, text.size());
}

void decode(benchmark::State& state, vorn::json::detail::ByteArrayPath path, bool reuse) {
    if (!runnable(state, path)) {
        return;
    }
    const std::string text = make_text();
    std::vector<std::uint8_t> bytes;
    reset_peak_memory();
    for (auto _ : state) {
        if (reuse) {
            bytes.clear();
        } else {
            std::vector<std::uint8_t>().swap(bytes);
        }
        auto end = vorn::json::detail::scan_byte_array(text, 0, &bytes, path);
        if (!end || bytes.size() != PAYLOAD_BYTES) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    finish(state, text.size());
}

constexpr auto PORTABLE = vorn::json::detail::ByteArrayPath::Portable;

void BM_EncodeOurs(benchmark::State& state) {
    encode(state, vorn::json::detail::fastest_byte_array_path(), true);
}
void BM_EncodeOursFreshMemory(benchmark::State& state) {
    encode(state, vorn::json::detail::fastest_byte_array_path(), false);
}
void BM_EncodeOursPortable(benchmark::State& state) {
    encode(state, PORTABLE, true);
}
void BM_EncodeOursAvx2(benchmark::State& state) {
    encode(state, vorn::json::detail::ByteArrayPath::Avx2, true);
}
void BM_DecodeOurs(benchmark::State& state) {
    decode(state, vorn::json::detail::fastest_byte_array_path(), true);
}
void BM_DecodeOursFreshMemory(benchmark::State& state) {
    decode(state, vorn::json::detail::fastest_byte_array_path(), false);
}
void BM_DecodeOursPortable(benchmark::State& state) {
    decode(state, PORTABLE, true);
}
void BM_DecodeOursSse2(benchmark::State& state) {
    decode(state, vorn::json::detail::ByteArrayPath::Sse2, true);
}
void BM_DecodeOursAvx2(benchmark::State& state) {
    decode(state, vorn::json::detail::ByteArrayPath::Avx2, true);
}
void BM_DecodeOursCareful(benchmark::State& state) {
    decode(state, vorn::json::detail::ByteArrayPath::Careful, true);
}

// What the shell does with a write command's body: check it all, then decode "data".
void BM_ArgumentsWriteBody(benchmark::State& state) {
    const std::string body = R"({"relativePath":"laporan/a.xlsx","data":)" + make_text() +
                             R"(,"expectedModifiedMs":1712345678901})";
    reset_peak_memory();
    for (auto _ : state) {
        auto args = vorn::json::ArgumentObject::parse(body);
        auto bytes = args ? args->bytes(body, "data") : vorn::fail(args.error());
        if (!bytes) {
            state.SkipWithError("arguments refused");
            return;
        }
        benchmark::DoNotOptimize(bytes->data());
    }
    finish(state, body.size());
}

// nlohmann allocates hundreds of megabytes per run; measured, like our reused buffers, on warm
// memory: glibc then serves everything from a heap that it never gives back, and one untimed
// run has faulted it in.
void use_warm_heap() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

void BM_EncodeNlohmann(benchmark::State& state) {
    use_warm_heap();
    const auto bytes = make_payload();
    reset_peak_memory();
    std::string text = nlohmann::json(bytes).dump();
    const double peak = peak_memory_mb();  // of one run; later runs reuse the retained heap
    for (auto _ : state) {
        text = nlohmann::json(bytes).dump();
        benchmark::DoNotOptimize(text.data());
    }
    finish(state, text.size(), peak);
}

void BM_DecodeNlohmann(benchmark::State& state) {
    use_warm_heap();
    const std::string text = make_text();
    reset_peak_memory();
    benchmark::DoNotOptimize(nlohmann::json::parse(text).get<std::vector<std::uint8_t>>().data());
    const double peak = peak_memory_mb();
    for (auto _ : state) {
        auto bytes = nlohmann::json::parse(text).get<std::vector<std::uint8_t>>();
        benchmark::DoNotOptimize(bytes.data());
    }
    finish(state, text.size(), peak);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemcpyFreshMemory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeOursFreshMemory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeOursAvx2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeOursPortable)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeOursFreshMemory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeOursPortable)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeOursSse2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeOursAvx2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeOursCareful)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ArgumentsWriteBody)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeNlohmann)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeNlohmann)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // A fixed threshold keeps glibc from holding on to freed payload-sized blocks between
    // batches, which would otherwise show up in the next case's peak memory.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // As the running program does.
    vorn::json::set_fresh_buffer_hint(vorn::system::advise_huge_pages);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
