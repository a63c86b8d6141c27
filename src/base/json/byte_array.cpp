#include "base/json/byte_array.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "base/json/reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VORN_JSON_HAVE_SSE2 1
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#if defined(__clang__)
#include <immintrin.h>
#else
// GCC 12's AVX-512 headers trip its own uninitialized-value warnings (_mm512_undefined_*).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#define VORN_JSON_HAVE_AVX2 1
#define VORN_JSON_HAVE_AVX512 1
#endif

namespace vorn::json {

namespace {

std::atomic<FreshBufferHint> g_fresh_buffer_hint{nullptr};

}  // namespace

void detail::hint_fresh_buffer(void* data, std::size_t size) {
    if (const FreshBufferHint hint = g_fresh_buffer_hint.load(std::memory_order_relaxed)) {
        hint(data, size);
    }
}

namespace {

// ---------------------------------------------------------------------------------------------
// Encoding

struct EncodedByte {
    std::uint32_t chars;   // the digits and a ',' in memory order, zero bytes after them
    std::uint32_t length;  // digits + 1
};

constexpr std::array<EncodedByte, 256> make_encoding_table() {
    std::array<EncodedByte, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        char text[4] = {};
        std::uint32_t length = 0;
        if (b >= 100) {
            text[length++] = static_cast<char>('0' + b / 100);
        }
        if (b >= 10) {
            text[length++] = static_cast<char>('0' + b / 10 % 10);
        }
        text[length++] = static_cast<char>('0' + b % 10);
        text[length++] = ',';
        std::uint32_t chars = 0;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t shift =
                std::endian::native == std::endian::little ? 8 * i : 24 - 8 * i;
            chars |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << shift;
        }
        table[b] = EncodedByte{chars, length};
    }
    return table;
}

constexpr std::array<EncodedByte, 256> ENCODING = make_encoding_table();

// Writes "d,", "dd," or "ddd," for each byte; gives the end. Stores four bytes at a time, so up
// to three bytes past the end are overwritten.
char* encode_portable(const std::uint8_t* in, std::size_t count, char* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const EncodedByte& e = ENCODING[in[i]];
        std::memcpy(out, &e.chars, 4);
        out += e.length;
    }
    return out;
}

#if VORN_JSON_HAVE_AVX2

#define VORN_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

// Four numbers as four "ddd," words, packed by one byte shuffle. Indexed by which of the four
// have two digits or more (bits 0-3) and three (bits 4-7): the shuffle, and the bytes it keeps.
struct PackPlan {
    std::array<std::array<std::uint8_t, 16>, 256> shuffle{};
    std::array<std::uint8_t, 256> length{};
};

constexpr PackPlan make_pack_plan() {
    PackPlan plan;
    for (unsigned key = 0; key < 256; ++key) {
        unsigned at = 0;
        for (unsigned j = 0; j < 4; ++j) {
            const unsigned digits = 1 + (key >> j & 1) + (key >> (4 + j) & 1);
            for (unsigned b = 3 - digits; b < 4; ++b) {
                plan.shuffle[key][at++] = static_cast<std::uint8_t>(4 * j + b);
            }
        }
        plan.length[key] = static_cast<std::uint8_t>(at);
        for (; at < 16; ++at) {
            plan.shuffle[key][at] = 0x80;  // a zero byte, overwritten by the next store
        }
    }
    return plan;
}

constexpr PackPlan PACK_PLAN = make_pack_plan();

// Sixteen bytes per step: digits computed in 16-bit lanes, then each four numbers packed with
// one shuffle. Writes up to 16 bytes past the end.
VORN_AVX2_TARGET char* encode_avx2(const std::uint8_t* in, std::size_t count, char* out) {
    const __m128i ten = _mm_set1_epi8(10);
    const __m128i hundred = _mm_set1_epi8(100);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m256i v = _mm256_cvtepu8_epi16(b);
        // Exact for 0..255: b * 656 >> 16 is b / 100, r * 6554 >> 16 is r / 10 for r < 100.
        const __m256i h = _mm256_mulhi_epu16(v, _mm256_set1_epi16(656));
        const __m256i r = _mm256_sub_epi16(v, _mm256_mullo_epi16(h, _mm256_set1_epi16(100)));
        const __m256i t = _mm256_mulhi_epu16(r, _mm256_set1_epi16(6554));
        const __m256i u = _mm256_sub_epi16(r, _mm256_mullo_epi16(t, _mm256_set1_epi16(10)));
        // "ht" and "u," halves of each word, then the words (per 128-bit lane: numbers 0-3 and
        // 8-11 in `low`, 4-7 and 12-15 in `high`).
        const __m256i front = _mm256_add_epi16(_mm256_or_si256(h, _mm256_slli_epi16(t, 8)),
                                               _mm256_set1_epi16(0x3030));
        const __m256i back = _mm256_add_epi16(u, _mm256_set1_epi16(0x2C30));
        const __m256i low = _mm256_unpacklo_epi16(front, back);
        const __m256i high = _mm256_unpackhi_epi16(front, back);
        const auto tens =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(b, ten), b)));
        const auto hundreds =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(b, hundred), b)));
        const auto pack = [&](__m128i words, unsigned group) VORN_AVX2_TARGET {
            const unsigned key =
                (tens >> (4 * group) & 0xF) | (hundreds >> (4 * group) << 4 & 0xF0);
            const __m128i packed = _mm_shuffle_epi8(
                words,
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(PACK_PLAN.shuffle[key].data())));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
            out += PACK_PLAN.length[key];
        };
        pack(_mm256_castsi256_si128(low), 0);
        pack(_mm256_castsi256_si128(high), 1);
        pack(_mm256_extracti128_si256(low, 1), 2);
        pack(_mm256_extracti128_si256(high, 1), 3);
    }
    return encode_portable(in + i, count - i, out);
}

#endif

#if VORN_JSON_HAVE_AVX512

#define VORN_AVX512_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2")))

bool cpu_has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

// Sixteen bytes per step: digits computed in 32-bit lanes, the unused bytes squeezed out.
// Writes up to 64 bytes past the end.
VORN_AVX512_TARGET char* encode_avx512(const std::uint8_t* in, std::size_t count, char* out) {
    const __m512i c41 = _mm512_set1_epi32(41);
    const __m512i c100 = _mm512_set1_epi32(100);
    const __m512i c205 = _mm512_set1_epi32(205);
    const __m512i c10 = _mm512_set1_epi32(10);
    const __m512i ascii = _mm512_set1_epi32(0x2C303030);  // "000," in memory order
    const __m512i shift_two = _mm512_set1_epi32(8);
    const __m512i shift_one = _mm512_set1_epi32(16);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i b =
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        const __m512i h = _mm512_srli_epi32(_mm512_mullo_epi32(b, c41), 12);
        const __m512i r = _mm512_sub_epi32(b, _mm512_mullo_epi32(h, c100));
        const __m512i t = _mm512_srli_epi32(_mm512_mullo_epi32(r, c205), 11);
        const __m512i u = _mm512_sub_epi32(r, _mm512_mullo_epi32(t, c10));
        __m512i word =
            _mm512_or_si512(h, _mm512_or_si512(_mm512_slli_epi32(t, 8), _mm512_slli_epi32(u, 16)));
        word = _mm512_add_epi32(word, ascii);
        // Drop the leading hundreds (and tens) digit of shorter numbers.
        __m512i shift = _mm512_maskz_mov_epi32(_mm512_cmplt_epu32_mask(b, c100), shift_two);
        shift = _mm512_mask_mov_epi32(shift, _mm512_cmplt_epu32_mask(b, c10), shift_one);
        word = _mm512_srlv_epi32(word, shift);
        const __mmask64 used = _mm512_test_epi8_mask(word, word);
        const __m512i packed = _mm512_maskz_compress_epi8(used, word);
        _mm512_storeu_si512(out, packed);  // a full store is far cheaper than a masked one
        out += std::popcount(used);
    }
    for (; i < count; ++i) {
        const EncodedByte& e = ENCODING[in[i]];
        std::memcpy(out, &e.chars, e.length);
        out += e.length;
    }
    return out;
}

#endif

// ---------------------------------------------------------------------------------------------
// Decoding

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skip_space(std::string_view text, std::size_t p) {
    while (p < text.size() && is_space(text[p])) {
        ++p;
    }
    return p;
}

std::string element(std::size_t index) {
    return "element " + std::to_string(index);
}

std::string quoted_excerpt(std::string_view token) {
    constexpr std::size_t MAX = 24;
    if (token.size() <= MAX) {
        return std::string(token);
    }
    return std::string(token.substr(0, MAX - 3)) + "...";
}

// Where the decoded bytes go: appended to a vector grown in steps and trimmed at the end.
class Output {
  public:
    explicit Output(std::vector<std::uint8_t>* vec)
        : m_vec(vec), m_original(vec ? vec->size() : 0) {
        m_count = m_original;
    }

    // Room for `need` more bytes at data() + count().
    std::uint8_t* room(std::size_t need) {
        if (m_vec->size() < m_count + need) {
            constexpr std::size_t STEP = 64 * 1024;
            m_vec->resize(std::max(m_count + need, std::min(m_vec->capacity(), m_count + STEP)));
        }
        return m_vec->data() + m_count;
    }
    void push(std::uint8_t byte) {
        if (m_vec) {
            *room(1) = byte;
            ++m_count;
        }
    }
    void advance(std::size_t count) { m_count += count; }
    std::size_t count() const { return m_count; }
    bool writing() const { return m_vec != nullptr; }
    void finish() {
        if (m_vec) {
            m_vec->resize(m_count);
        }
    }
    void abandon() {
        if (m_vec) {
            m_vec->resize(m_original);
        }
    }

  private:
    std::vector<std::uint8_t>* m_vec;
    std::size_t m_original;
    std::size_t m_count = 0;
};

// Where the scan stands: `p` is the start of element `index` (just after '[' or ',').
struct ScanState {
    std::size_t p = 0;
    std::size_t index = 0;
    bool closed = false;  // the ']' has been consumed; `p` is just past it
};

// Parses element `state.index` and the ',' or ']' after it, with every rule and a reason on
// refusal.
Result<void> careful_element(std::string_view text, ScanState& state, Output& out) {
    std::size_t p = skip_space(text, state.p);
    const std::size_t index = state.index;
    if (p >= text.size()) {
        return fail("the array ends before " + element(index));
    }
    const char c = text[p];
    if (c == ']') {
        return fail("trailing comma after " + element(index - 1));
    }
    if (c == ',') {
        return fail(element(index) + " is missing");
    }
    if (!is_digit(c) && c != '-') {
        if (json_kind_name(c) == "an invalid value") {
            return fail(element(index) + " is not a JSON value (byte " + std::to_string(p) + ")");
        }
        return fail(element(index) + " is " + std::string(json_kind_name(c)) +
                    ", not an integer from 0 to 255");
    }
    // The whole number token by the JSON grammar, so that a refusal can quote it.
    const std::size_t start = p;
    std::size_t q = p;
    if (text[q] == '-') {
        ++q;
    }
    const std::size_t digits_start = q;
    while (q < text.size() && is_digit(text[q])) {
        ++q;
    }
    const std::size_t digits_end = q;
    bool plain = text[start] != '-';
    if (digits_end == digits_start) {
        return fail(element(index) + " is not a valid number (byte " + std::to_string(p) + ")");
    }
    if (q < text.size() && text[q] == '.') {
        plain = false;
        ++q;
        const std::size_t fraction = q;
        while (q < text.size() && is_digit(text[q])) {
            ++q;
        }
        if (q == fraction) {
            return fail(element(index) + " is not a valid number (byte " + std::to_string(q) + ")");
        }
    }
    if (q < text.size() && (text[q] == 'e' || text[q] == 'E')) {
        plain = false;
        ++q;
        if (q < text.size() && (text[q] == '+' || text[q] == '-')) {
            ++q;
        }
        const std::size_t exponent = q;
        while (q < text.size() && is_digit(text[q])) {
            ++q;
        }
        if (q == exponent) {
            return fail(element(index) + " is not a valid number (byte " + std::to_string(q) + ")");
        }
    }
    const std::string_view token = text.substr(start, q - start);
    if (text[digits_start] == '0' && digits_end - digits_start > 1) {
        return fail(element(index) + " has a leading zero: " + quoted_excerpt(token));
    }
    unsigned value = 256;
    if (plain && digits_end - digits_start <= 3) {
        value = 0;
        for (std::size_t k = digits_start; k < digits_end; ++k) {
            value = value * 10 + static_cast<unsigned>(text[k] - '0');
        }
    }
    if (value > 255) {
        return fail(element(index) + " is " + quoted_excerpt(token) +
                    ", not an integer from 0 to 255");
    }
    out.push(static_cast<std::uint8_t>(value));
    p = skip_space(text, q);
    if (p >= text.size()) {
        return fail("the array ends after " + element(index) + " without ']'");
    }
    if (text[p] == ',') {
        state.p = p + 1;
        state.index = index + 1;
        return {};
    }
    if (text[p] == ']') {
        state.p = p + 1;
        state.index = index + 1;
        state.closed = true;
        return {};
    }
    return fail("expected ',' or ']' after " + element(index) + " at byte " + std::to_string(p));
}

constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGH = 0x8080808080808080ull;

// Eight bytes of text, byte i in bits 8i..8i+7 whatever the machine's byte order.
inline std::uint64_t load_word(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big) {
        word = std::byteswap(word);
    }
    return word;
}

// Four bytes of text, byte i in bits 8i..8i+7.
inline std::uint32_t load_quad(const char* at) {
    std::uint32_t quad;
    std::memcpy(&quad, at, 4);
    if constexpr (std::endian::native == std::endian::big) {
        quad = std::byteswap(quad);
    }
    return quad;
}

// The fast paths read an element from the four bytes that end at its last digit, or at the
// comma after it; they start only where three bytes of text precede the element.
constexpr std::size_t LOOK_BACK = 3;

// How the portable path reads an element from the four bytes that end at the comma after it:
// the bytes that belong to it (the comma included), and the range they must fall in when read
// as one number with the comma highest, then the first digit ("255," as 0x00020505), which
// leaves out leading zeros, values above 255 and anything but a comma after the element. A
// number v is in range when (v - lowest) mod 2^32 + ELEMENT_SLACK stays below 2^32. Both are
// indexed by whether the bytes two and one before the last digit are digits (bits 0 and 1).
struct ElementShape {
    std::uint32_t keep;
    std::uint32_t lowest;
};

constexpr std::array<ElementShape, 4> ELEMENT_SHAPES = {{
    {0xFFFF0000, 0x000000},  // "7,"
    {0xFFFF0000, 0x000000},  // "7," after a one-digit element
    {0xFFFFFF00, 0x000100},  // "42,"
    {0xFFFFFFFF, 0x010000},  // "255,"
}};

constexpr std::array<std::uint64_t, 4> ELEMENT_SLACK = {
    0xFFFFFFFFu - 0x000009,
    0xFFFFFFFFu - 0x000009,
    0xFFFFFFFFu - (0x000909 - 0x000100),
    0xFFFFFFFFu - (0x020505 - 0x010000),
};

// Compact elements ("7,", "42,", "255,") 64 bytes at a time in plain C++: digits found eight
// bytes at a time in 64-bit words, then each element checked and decoded from one 32-bit load.
// Takes a window only up to its last non-digit byte, and only when every element in it is
// compact and followed by a comma, so the array's last elements (and anything unusual: white
// space, other numbers, errors) are left to the careful parser, which continues from `state`.
// Needs room for 32 bytes per window at `out`.
template <bool WRITE>
std::size_t fast_windows_portable(std::string_view text, ScanState& state, std::uint8_t* out,
                                  std::size_t max_windows) {
    if (state.p < LOOK_BACK) {
        return 0;
    }
    const char* data = text.data();
    std::size_t p = state.p;
    std::size_t written = 0;
    std::size_t index = state.index;
    for (std::size_t window = 0; window < max_windows && p + 64 <= text.size(); ++window) {
        std::uint64_t digits = 0;
#pragma GCC unroll 8
        for (int w = 0; w < 8; ++w) {
            // Per byte, without carries between bytes: y < 10 exactly for '0'..'9'.
            const std::uint64_t y = load_word(data + p + 8 * w) ^ (ONES * '0');
            const std::uint64_t ten_or_more = (y & ~HIGH) + ONES * (0x80 - 10);
            const std::uint64_t digit = ~(ten_or_more | y) & HIGH;
            digits |= (((digit >> 7) * 0x0102040810204080ull) >> 56) << (8 * w);
        }
        const std::uint64_t seps = ~digits;  // each must turn out to be a comma
        if (seps == 0) {
            break;
        }
        const int last = 63 - std::countl_zero(seps);
        const std::uint64_t starts = (seps << 1) | 1;  // byte before is a separator
        const std::uint64_t pairs = digits & (digits >> 1);
        if (((seps & starts) | (pairs & (pairs >> 2))) != 0) {  // empty, or four digits
            break;
        }
        const std::uint64_t units = digits & (seps >> 1);
        const char* base = data + p - 2;
        const std::uint64_t before = digits << 2;  // bits i, i+1: bytes i-2, i-1 are digits
        std::uint8_t* to = out + written;
        std::size_t count = 0;
        std::uint64_t verdict = 0;  // bit 32 set when an element is out of range
        for (std::uint64_t rest = units; rest != 0; rest &= rest - 1) {
            // Branch-free: the digit counts of random bytes would defeat the predictor.
            const auto i = static_cast<unsigned>(std::countr_zero(rest));
            const std::size_t length = (before >> i) & 3;
            const ElementShape shape = ELEMENT_SHAPES[length];
            const std::uint32_t d = (load_quad(base + i) ^ 0x2C303030u) & shape.keep;
            const std::uint32_t number = std::rotr(std::byteswap(d), 8);
            verdict |= std::uint64_t{number - shape.lowest} + ELEMENT_SLACK[length];
            if constexpr (WRITE) {
                // 100 * byte 0 + 10 * byte 1 + byte 2 lands in byte 2; nothing below carries
                // into it.
                to[count] = static_cast<std::uint8_t>((d * 0x00640A01u) >> 16);
            }
            ++count;
        }
        if ((verdict >> 32) != 0) {
            break;
        }
        written += WRITE ? count : 0;
        index += count;
        p += static_cast<std::size_t>(last) + 1;
    }
    state.p = p;
    state.index = index;
    return written;
}

#if VORN_JSON_HAVE_SSE2

// The vector paths take a 64-byte window only when each of its bytes is a digit or a comma, so
// the array's last elements (and anything unusual: white space, other numbers, errors) are left
// to the careful parser. Bit i of a mask stands for byte i of the window.
struct WindowMasks {
    std::uint64_t digits = 0;
    std::uint64_t zeros = 0;  // the '0' bytes
    std::size_t commas = 0;   // how many
    bool only_digits_and_commas = false;
};

// Where the elements of one window lie, and whether they are all compact.
struct WindowPlan {
    bool usable = false;
    int last = 0;             // offset of the last comma; the window takes the elements before it
    std::uint64_t units = 0;  // the last digit of each element taken
};

[[gnu::always_inline]] inline WindowPlan plan_window(const WindowMasks& m) {
    WindowPlan plan;
    const std::uint64_t seps = ~m.digits;
    if (!m.only_digits_and_commas || seps == 0) {
        return plan;
    }
    const std::uint64_t starts = (seps << 1) | 1;  // the byte before is a comma
    const std::uint64_t pairs = m.digits & (m.digits >> 1);
    const std::uint64_t bad = (seps & starts)                          // empty element
                              | (pairs & (pairs >> 2))                 // four digits in a row
                              | (m.zeros & starts & (m.digits >> 1));  // leading zero
    plan.usable = bad == 0;
    plan.last = 63 - __builtin_clzll(seps);
    plan.units = m.digits & (seps >> 1);
    return plan;
}

// '0'..'9' plus DIGIT_SHIFT are the ten lowest signed bytes; no other byte is below DIGIT_LIMIT.
constexpr char DIGIT_SHIFT = static_cast<char>(0x80 - '0');
constexpr char DIGIT_LIMIT = static_cast<char>(-128 + 10);

[[gnu::always_inline]] inline __m128i is_digit_sse2(__m128i v) {
    return _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(DIGIT_SHIFT)), _mm_set1_epi8(DIGIT_LIMIT));
}

[[gnu::always_inline]] inline WindowMasks window_masks_sse2(const char* at) {
    WindowMasks m;
    __m128i ok = _mm_set1_epi8(-1);
    __m128i commas = _mm_setzero_si128();  // per byte lane, counted up by subtracting -1
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
        const __m128i digit = is_digit_sse2(v);
        const __m128i comma = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
        ok = _mm_and_si128(ok, _mm_or_si128(digit, comma));
        commas = _mm_sub_epi8(commas, comma);
        const auto bits = [k](__m128i is) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(is))} << (16 * k);
        };
        m.digits |= bits(digit);
        m.zeros |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')));
    }
    const __m128i sums = _mm_sad_epu8(commas, _mm_setzero_si128());
    m.commas = static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    m.only_digits_and_commas = _mm_movemask_epi8(ok) == 0xFFFF;
    return m;
}

// Each 32-bit lane holds the four bytes that end at an element's last digit; gives the values.
[[gnu::always_inline]] inline __m128i element_values_sse2(__m128i quads) {
    const __m128i is_digit = is_digit_sse2(quads);
    // Byte 2 belongs to the element when it is a digit, byte 1 when bytes 1 and 2 are; byte 0
    // is never read below.
    const __m128i keep = _mm_and_si128(
        is_digit,
        _mm_or_si128(_mm_srli_epi32(is_digit, 8), _mm_set1_epi32(static_cast<int>(0xFFFF0000))));
    const __m128i d = _mm_and_si128(_mm_sub_epi8(quads, _mm_set1_epi8('0')), keep);
    // 16-bit halves (byte 1, 10 * byte 2 + byte 3), then 100 * low half + high half.
    const __m128i tens = _mm_and_si128(d, _mm_set1_epi32(0x00FF0000));
    const __m128i pairs =
        _mm_add_epi16(_mm_mullo_epi16(tens, _mm_set1_epi16(10)), _mm_srli_epi16(d, 8));
    return _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
}

// Compact elements ("7,", "42,", "255,") 64 bytes at a time: bytes classified 16 at a time,
// then four elements' values at once, each from the four bytes that end at its last digit.
// Stops after `max_windows`, near the end of the text, or at a window it does not take; the
// careful parser continues from `state`. Needs room for 32 bytes per window at `out`.
template <bool WRITE>
std::size_t fast_windows_sse2(std::string_view text, ScanState& state, std::uint8_t* out,
                              std::size_t max_windows) {
    if (state.p < LOOK_BACK) {
        return 0;
    }
    const __m128i max_byte = _mm_set1_epi32(255);
    const char* data = text.data();
    std::size_t p = state.p;
    std::size_t written = 0;
    std::size_t index = state.index;
    for (std::size_t window = 0; window < max_windows && p + 64 <= text.size(); ++window) {
        const WindowMasks masks = window_masks_sse2(data + p);
        const WindowPlan plan = plan_window(masks);
        if (!plan.usable) {
            break;
        }
        const char* base = data + p - LOOK_BACK;
        // One element per comma (baseline x86-64 has no popcnt instruction).
        const std::size_t count = masks.commas;
        std::uint64_t rest = plan.units;
        std::uint8_t* to = out + written;
        __m128i too_big = _mm_setzero_si128();
        // `fill` stands in for the elements after the last: those lanes read it again.
        const auto group = [&](std::size_t k, std::uint64_t fill) {
            const auto next = [&] {
                const auto i = static_cast<unsigned>(__builtin_ctzll(rest | fill));
                rest &= rest - 1;
                return _mm_loadu_si32(base + i);
            };
            const __m128i q0 = next();
            const __m128i q1 = next();
            const __m128i q2 = next();
            const __m128i q3 = next();
            const __m128i values = element_values_sse2(
                _mm_unpacklo_epi64(_mm_unpacklo_epi32(q0, q1), _mm_unpacklo_epi32(q2, q3)));
            too_big = _mm_or_si128(too_big, _mm_cmpgt_epi32(values, max_byte));
            if constexpr (WRITE) {
                const __m128i words = _mm_packs_epi32(values, values);
                _mm_storeu_si32(to + k, _mm_packus_epi16(words, words));
            }
        };
        std::size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            group(k, 0);
        }
        if (k < count) {
            group(k, std::uint64_t{1} << (plan.last - 1));
        }
        if (_mm_movemask_epi8(too_big) != 0) {
            break;
        }
        written += WRITE ? count : 0;
        index += count;
        p += static_cast<std::size_t>(plan.last) + 1;
    }
    state.p = p;
    state.index = index;
    return written;
}

#endif

#if VORN_JSON_HAVE_AVX2

[[gnu::always_inline]] VORN_AVX2_TARGET inline __m256i is_digit_avx2(__m256i v) {
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(DIGIT_LIMIT),
                             _mm256_add_epi8(v, _mm256_set1_epi8(DIGIT_SHIFT)));
}

[[gnu::always_inline]] VORN_AVX2_TARGET inline WindowMasks window_masks_avx2(const char* at) {
    WindowMasks m;
    __m256i ok = _mm256_set1_epi8(-1);
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * k));
        const __m256i digit = is_digit_avx2(v);
        ok = _mm256_and_si256(ok,
                              _mm256_or_si256(digit, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(','))));
        const auto bits = [k](__m256i is) VORN_AVX2_TARGET {
            return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(is))} << (32 * k);
        };
        m.digits |= bits(digit);
        m.zeros |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('0')));
    }
    m.only_digits_and_commas = _mm256_movemask_epi8(ok) == -1;
    return m;
}

// As element_values_sse2, eight lanes at once.
[[gnu::always_inline]] VORN_AVX2_TARGET inline __m256i element_values_avx2(__m256i quads) {
    const __m256i is_digit = is_digit_avx2(quads);
    const __m256i keep = _mm256_and_si256(
        is_digit, _mm256_or_si256(_mm256_srli_epi32(is_digit, 8),
                                  _mm256_set1_epi32(static_cast<int>(0xFFFF0000))));
    const __m256i d = _mm256_and_si256(_mm256_sub_epi8(quads, _mm256_set1_epi8('0')), keep);
    // Bytes weigh 0, 100, 10 and 1.
    const __m256i pairs = _mm256_maddubs_epi16(d, _mm256_set1_epi32(0x010A6400));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// The windows of fast_windows_sse2, classified 32 bytes at a time, eight elements at once.
template <bool WRITE>
VORN_AVX2_TARGET std::size_t fast_windows_avx2(std::string_view text, ScanState& state,
                                               std::uint8_t* out, std::size_t max_windows) {
    if (state.p < LOOK_BACK) {
        return 0;
    }
    const __m256i max_byte = _mm256_set1_epi32(255);
    const char* data = text.data();
    std::size_t p = state.p;
    std::size_t written = 0;
    std::size_t index = state.index;
    for (std::size_t window = 0; window < max_windows && p + 64 <= text.size(); ++window) {
        const WindowPlan plan = plan_window(window_masks_avx2(data + p));
        if (!plan.usable) {
            break;
        }
        const char* base = data + p - LOOK_BACK;
        const auto count = static_cast<std::size_t>(std::popcount(plan.units));
        std::uint64_t rest = plan.units;
        std::uint8_t* to = out + written;
        __m256i too_big = _mm256_setzero_si256();
        const auto group = [&](std::size_t k, std::uint64_t fill) VORN_AVX2_TARGET {
            const auto next = [&]() VORN_AVX2_TARGET {
                const auto i = static_cast<unsigned>(__builtin_ctzll(rest | fill));
                rest &= rest - 1;
                return _mm_loadu_si32(base + i);
            };
            const __m128i q0 = next();
            const __m128i q1 = next();
            const __m128i q2 = next();
            const __m128i q3 = next();
            const __m128i q4 = next();
            const __m128i q5 = next();
            const __m128i q6 = next();
            const __m128i q7 = next();
            const __m128i low =
                _mm_unpacklo_epi64(_mm_unpacklo_epi32(q0, q1), _mm_unpacklo_epi32(q2, q3));
            const __m128i high =
                _mm_unpacklo_epi64(_mm_unpacklo_epi32(q4, q5), _mm_unpacklo_epi32(q6, q7));
            const __m256i values =
                element_values_avx2(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
            too_big = _mm256_or_si256(too_big, _mm256_cmpgt_epi32(values, max_byte));
            if constexpr (WRITE) {
                const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(values),
                                                      _mm256_extracti128_si256(values, 1));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to + k),
                                 _mm_packus_epi16(words, words));
            }
        };
        std::size_t k = 0;
        for (; k + 8 <= count; k += 8) {
            group(k, 0);
        }
        if (k < count) {
            group(k, std::uint64_t{1} << (plan.last - 1));
        }
        if (!_mm256_testz_si256(too_big, too_big)) {
            break;
        }
        written += WRITE ? count : 0;
        index += count;
        p += static_cast<std::size_t>(plan.last) + 1;
    }
    state.p = p;
    state.index = index;
    return written;
}

#endif

#if VORN_JSON_HAVE_AVX512

constexpr std::array<std::uint8_t, 64> make_shift_index(int by) {
    std::array<std::uint8_t, 64> index{};
    for (int i = 0; i < 64; ++i) {
        index[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i - by) & 63);
    }
    return index;
}

constexpr std::array<std::uint8_t, 64> SHIFT_ONE = make_shift_index(1);
constexpr std::array<std::uint8_t, 64> SHIFT_TWO = make_shift_index(2);

// Compact elements ("7,", "42,", "255]") 64 bytes at a time; each window starts at an element
// and takes every element that ends in it. Stops at the ']', after `max_windows`, near the end
// of the text, or at anything unusual (white space, other numbers, errors), which the careful
// parser then handles from `state`. Needs room for 32 bytes per window at `out`.
template <bool WRITE>
VORN_AVX512_TARGET std::size_t fast_windows_avx512(std::string_view text, ScanState& state,
                                                   std::uint8_t* out, std::size_t max_windows) {
    const __m512i comma = _mm512_set1_epi8(',');
    const __m512i close = _mm512_set1_epi8(']');
    const __m512i zero_char = _mm512_set1_epi8('0');
    const __m512i nine = _mm512_set1_epi8(9);
    const __m512i two = _mm512_set1_epi8(2);
    const __m512i all_ones = _mm512_set1_epi8(static_cast<char>(0xFF));
    const __m512i tens = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0));
    const __m512i hundreds = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 100, static_cast<char>(200), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m512i shift_one = _mm512_loadu_si512(SHIFT_ONE.data());
    const __m512i shift_two = _mm512_loadu_si512(SHIFT_TWO.data());

    const char* data = text.data();
    std::size_t p = state.p;
    std::size_t written = 0;
    std::size_t index = state.index;
    for (std::size_t window = 0; window < max_windows && p + 64 <= text.size(); ++window) {
        const __m512i v = _mm512_loadu_si512(data + p);
        const __m512i digit = _mm512_sub_epi8(v, zero_char);
        const __mmask64 commas = _mm512_cmpeq_epi8_mask(v, comma);
        const __mmask64 closes = _mm512_cmpeq_epi8_mask(v, close);
        const __mmask64 first_close = closes & (0 - closes);
        std::uint64_t seps = commas | first_close;
        if (first_close != 0) {
            seps &= first_close | (first_close - 1);
        }
        if (seps == 0) {
            break;
        }
        const int last = 63 - std::countl_zero(seps);
        const std::uint64_t range = ~std::uint64_t{0} >> (63 - last);
        const std::uint64_t digits = _mm512_cmple_epu8_mask(digit, nine) & range;
        const std::uint64_t starts = (seps << 1) | 1;  // byte before is a separator
        const std::uint64_t units = digits & (seps >> 1);
        const std::uint64_t tens_pos = digits & (digits >> 1) & (seps >> 2);
        const std::uint64_t hundreds_pos = digits & (digits >> 1) & (digits >> 2) & (seps >> 3);
        const std::uint64_t zeros = _mm512_cmpeq_epi8_mask(v, zero_char);
        std::uint64_t bad = range & ~(digits | seps);              // other characters
        bad |= seps & starts;                                      // empty element
        bad |= digits & ~(units | tens_pos | hundreds_pos);        // four digits or more
        bad |= zeros & digits & starts & ~units;                   // leading zero
        bad |= hundreds_pos & _mm512_cmpgt_epu8_mask(digit, two);  // 300 and up
        if (bad != 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(std::popcount(units));
        if constexpr (WRITE) {
            const __m512i u = _mm512_maskz_mov_epi8(units, digit);
            const __m512i t = _mm512_maskz_shuffle_epi8(tens_pos, tens, digit);
            const __m512i h = _mm512_maskz_shuffle_epi8(hundreds_pos, hundreds, digit);
            const __m512i low =
                _mm512_add_epi8(u, _mm512_maskz_permutexvar_epi8(~__mmask64{1}, shift_one, t));
            const __m512i high = _mm512_maskz_permutexvar_epi8(~__mmask64{3}, shift_two, h);
            // 256 and up: the hundreds leave less room than the tens and units need.
            if ((_mm512_cmpgt_epu8_mask(low, _mm512_sub_epi8(all_ones, high)) & units) != 0) {
                break;
            }
            const __m512i sum = _mm512_add_epi8(low, high);
            const __m512i packed = _mm512_maskz_compress_epi8(units, sum);
            _mm512_mask_storeu_epi8(out + written, (__mmask64{1} << count) - 1, packed);
        } else {
            const __m512i t = _mm512_maskz_shuffle_epi8(tens_pos, tens, digit);
            const __m512i h = _mm512_maskz_shuffle_epi8(hundreds_pos, hundreds, digit);
            const __m512i low =
                _mm512_add_epi8(_mm512_maskz_mov_epi8(units, digit),
                                _mm512_maskz_permutexvar_epi8(~__mmask64{1}, shift_one, t));
            const __m512i high = _mm512_maskz_permutexvar_epi8(~__mmask64{3}, shift_two, h);
            if ((_mm512_cmpgt_epu8_mask(low, _mm512_sub_epi8(all_ones, high)) & units) != 0) {
                break;
            }
        }
        written += count;
        index += count;
        p += static_cast<std::size_t>(last) + 1;
        if (first_close != 0) {
            state.closed = true;
            break;
        }
    }
    state.p = p;
    state.index = index;
    return written;
}

#endif

bool use_fast_path(detail::ByteArrayPath path) {
    return path != detail::ByteArrayPath::Careful;
}

// One batch of windows on the chosen path; gives the bytes written.
std::size_t fast_windows(std::string_view text, ScanState& state, std::uint8_t* out,
                         std::size_t max_windows, detail::ByteArrayPath path) {
#if VORN_JSON_HAVE_AVX512
    if (path == detail::ByteArrayPath::Avx512) {
        return out ? fast_windows_avx512<true>(text, state, out, max_windows)
                   : fast_windows_avx512<false>(text, state, nullptr, max_windows);
    }
#endif
#if VORN_JSON_HAVE_AVX2
    if (path == detail::ByteArrayPath::Avx2) {
        return out ? fast_windows_avx2<true>(text, state, out, max_windows)
                   : fast_windows_avx2<false>(text, state, nullptr, max_windows);
    }
#endif
#if VORN_JSON_HAVE_SSE2
    if (path == detail::ByteArrayPath::Sse2) {
        return out ? fast_windows_sse2<true>(text, state, out, max_windows)
                   : fast_windows_sse2<false>(text, state, nullptr, max_windows);
    }
#endif
    (void)path;
    return out ? fast_windows_portable<true>(text, state, out, max_windows)
               : fast_windows_portable<false>(text, state, nullptr, max_windows);
}

// Runs the fast path while it makes progress; gives whether it moved at all.
bool run_fast(std::string_view text, ScanState& state, Output& out, detail::ByteArrayPath path) {
    constexpr std::size_t WINDOWS = 2048;
    bool moved = false;
    while (!state.closed) {
        const std::size_t before = state.p;
        // A window yields at most 32 elements, and every element takes two bytes of text.
        const std::size_t most = std::min(WINDOWS * 32, (text.size() - state.p) / 2 + 32);
        std::uint8_t* room = out.writing() ? out.room(most) : nullptr;
        out.advance(fast_windows(text, state, room, WINDOWS, path));
        if (state.p == before) {
            break;
        }
        moved = true;
    }
    return moved;
}

Result<std::size_t> scan(std::string_view text, std::size_t pos, Output& out,
                         detail::ByteArrayPath path) {
    if (pos >= text.size()) {
        return fail("expected an array, found the end of the text");
    }
    if (text[pos] != '[') {
        return fail("expected an array, found " + std::string(json_kind_name(text[pos])));
    }
    ScanState state{pos + 1, 0, false};
    const std::size_t first = skip_space(text, state.p);
    if (first < text.size() && text[first] == ']') {
        return first + 1;
    }
    // After the fast path stops, the careful parser takes a few elements, then the fast path
    // tries again; when it keeps failing at once, the careful runs grow.
    std::size_t careful_run = 8;
    while (!state.closed) {
        if (use_fast_path(path)) {
            if (run_fast(text, state, out, path)) {
                careful_run = 8;
            } else {
                careful_run = std::min<std::size_t>(careful_run * 2, std::size_t{1} << 20);
            }
            if (state.closed) {
                break;
            }
        }
        for (std::size_t k = 0; k < careful_run && !state.closed; ++k) {
            VORN_TRY(careful_element(text, state, out));
        }
    }
    return state.p;
}

}  // namespace

namespace detail {

bool byte_array_path_available(ByteArrayPath path) {
    switch (path) {
        case ByteArrayPath::Careful:
        case ByteArrayPath::Portable:
            return true;
        case ByteArrayPath::Sse2:
#if VORN_JSON_HAVE_SSE2
            return true;
#else
            return false;
#endif
        case ByteArrayPath::Avx2:
#if VORN_JSON_HAVE_AVX2
            static const bool avx2 = cpu_has_avx2();
            return avx2;
#else
            return false;
#endif
        case ByteArrayPath::Avx512:
#if VORN_JSON_HAVE_AVX512
            static const bool avx512 = cpu_has_avx512();
            return avx512;
#else
            return false;
#endif
    }
    return false;
}

ByteArrayPath fastest_byte_array_path() {
    static const ByteArrayPath best = [] {
        for (const ByteArrayPath path :
             {ByteArrayPath::Avx512, ByteArrayPath::Avx2, ByteArrayPath::Sse2}) {
            if (byte_array_path_available(path)) {
                return path;
            }
        }
        return ByteArrayPath::Portable;
    }();
    return best;
}

void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes, ByteArrayPath path) {
    if (!byte_array_path_available(path)) {
        path = ByteArrayPath::Portable;
    }
    if (bytes.empty()) {
        out.append("[]");
        return;
    }
    const std::size_t old_size = out.size();
    const std::size_t length = byte_array_json_length(bytes);
    const bool fresh = out.capacity() < old_size + length;
    // Spare bytes for the encoders' wide stores past the end.
    out.resize_and_overwrite(old_size + length + 64, [&](char* buffer, std::size_t) {
        if (fresh) {
            detail::hint_fresh_buffer(buffer + old_size, length);
        }
        char* cursor = buffer + old_size;
        *cursor++ = '[';
        switch (path) {
#if VORN_JSON_HAVE_AVX512
            case ByteArrayPath::Avx512:
                cursor = encode_avx512(bytes.data(), bytes.size(), cursor);
                break;
#endif
#if VORN_JSON_HAVE_AVX2
            case ByteArrayPath::Avx2:
                cursor = encode_avx2(bytes.data(), bytes.size(), cursor);
                break;
#endif
            default:
                cursor = encode_portable(bytes.data(), bytes.size(), cursor);
                break;
        }
        cursor[-1] = ']';  // replaces the last ','
        return static_cast<std::size_t>(cursor - buffer);
    });
}

Result<std::size_t> scan_byte_array(std::string_view text, std::size_t pos,
                                    std::vector<std::uint8_t>* out, ByteArrayPath path) {
    if (!byte_array_path_available(path)) {
        path = ByteArrayPath::Portable;
    }
    if (out) {
        // Every element takes at least two bytes of text; reserving the bound up front keeps
        // the vector from moving, and untouched reserved pages cost nothing.
        const std::size_t bound = (text.size() - std::min(pos, text.size())) / 2 + 64;
        const bool fresh = out->capacity() < out->size() + bound;
        out->reserve(out->size() + bound);
        if (fresh) {
            detail::hint_fresh_buffer(out->data() + out->size(), bound);
        }
    }
    Output output(out);
    auto end = scan(text, pos, output, path);
    if (end) {
        output.finish();
    } else {
        output.abandon();
    }
    return end;
}

}  // namespace detail

void set_fresh_buffer_hint(FreshBufferHint hint) {
    g_fresh_buffer_hint.store(hint, std::memory_order_relaxed);
}

std::size_t byte_array_json_length(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return 2;
    }
    // "[", then each byte's digits and a ',' (the last ',' becomes the ']').
    std::size_t length = 1 + 2 * bytes.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Per byte lane, subtracting the all-ones compare results counts up; lanes are summed
    // before they can wrap.
    const __m128i ten = _mm_set1_epi8(10);
    const __m128i hundred = _mm_set1_epi8(100);
    while (i + 16 <= bytes.size()) {
        __m128i counts = _mm_setzero_si128();
        for (int round = 0; round < 127 && i + 16 <= bytes.size(); ++round, i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_max_epu8(b, ten), b));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_max_epu8(b, hundred), b));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        length += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                  static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < bytes.size(); ++i) {
        length +=
            static_cast<std::size_t>(bytes[i] >= 10) + static_cast<std::size_t>(bytes[i] >= 100);
    }
    return length;
}

void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
    detail::write_byte_array(out, bytes, detail::fastest_byte_array_path());
}

Result<std::size_t> scan_byte_array(std::string_view text, std::size_t pos,
                                    std::vector<std::uint8_t>* out) {
    return detail::scan_byte_array(text, pos, out, detail::fastest_byte_array_path());
}

Result<void> parse_byte_array_into(std::string_view json_array_text,
                                   std::vector<std::uint8_t>& out) {
    const std::size_t original = out.size();
    const std::size_t start = skip_space(json_array_text, 0);
    const std::size_t end = VORN_TRY(scan_byte_array(json_array_text, start, &out));
    const std::size_t rest = skip_space(json_array_text, end);
    if (rest != json_array_text.size()) {
        out.resize(original);
        return fail("unexpected text after the array at byte " + std::to_string(rest));
    }
    return {};
}

Result<std::vector<std::uint8_t>> parse_byte_array(std::string_view json_array_text) {
    std::vector<std::uint8_t> out;
    VORN_TRY(parse_byte_array_into(json_array_text, out));
    return out;
}

}  // namespace vorn::json
