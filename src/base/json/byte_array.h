#pragma once
// Byte sequences as JSON arrays of decimal numbers ("[1,2,255]"), fast enough for 25 MiB.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::json {

// Runs, before a fresh buffer of a large array is filled, on the part that is to be filled: the
// platform sets it to ask the system for huge pages (tens of megabytes then take far fewer page
// faults). None by default; any thread may set it once at start.
using FreshBufferHint = void (*)(void* data, std::size_t size);
void set_fresh_buffer_hint(FreshBufferHint hint);

// The exact length of the text that write_byte_array appends for `bytes`.
std::size_t byte_array_json_length(std::span<const std::uint8_t> bytes);

// Appends "[1,2,255]" ("[]" when empty): plain decimal numbers, no spaces. Grows `out` once to
// the exact size; a caller that reuses `out` avoids touching fresh memory.
void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes);

// Accepts exactly one JSON array of integers 0..255, JSON white space allowed around tokens.
// The reason of a refusal names the element index ("element 3 is 256, not an integer from 0
// to 255").
Result<std::vector<std::uint8_t>> parse_byte_array(std::string_view json_array_text);

// As parse_byte_array, appending to `out` (which keeps its capacity for reuse). On failure `out`
// is as it was.
Result<void> parse_byte_array_into(std::string_view json_array_text,
                                   std::vector<std::uint8_t>& out);

// The array whose '[' is at `pos` inside a larger text: its elements are appended to *out (only
// checked when `out` is null); gives the offset just past the closing ']'. On failure *out is
// as it was.
Result<std::size_t> scan_byte_array(std::string_view text, std::size_t pos,
                                    std::vector<std::uint8_t>* out);

namespace detail {
// Which code does the bulk of the work. Every path gives the same results; the fastest the CPU
// supports is chosen at run time. Decoding: Careful goes element by element only; Portable takes
// 64 bytes at a time in plain C++; Sse2, Avx2 and Avx512 take 64 bytes at a time in vector
// registers (Sse2 on every x86-64 CPU, Avx2 with AVX2 and BMI2, Avx512 with AVX-512 BW and
// VBMI2). Encoding: Avx2 and Avx512 have their own code, the others share the plain C++ one.
enum class ByteArrayPath { Careful, Portable, Sse2, Avx2, Avx512 };
// Whether this build and CPU can run `path`; a path that cannot run falls back to Portable.
bool byte_array_path_available(ByteArrayPath path);
ByteArrayPath fastest_byte_array_path();
void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes, ByteArrayPath path);
Result<std::size_t> scan_byte_array(std::string_view text, std::size_t pos,
                                    std::vector<std::uint8_t>* out, ByteArrayPath path);
// The hint that set_fresh_buffer_hint set, if any, on a buffer about to be filled.
void hint_fresh_buffer(void* data, std::size_t size);
}  // namespace detail

}  // namespace vorn::json
