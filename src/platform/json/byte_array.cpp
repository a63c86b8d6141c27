#include "platform/json/byte_array.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/json/memory_hint.h"
#include "platform/json/reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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
#define VORN_JSON_HAVE_AVX512 1
#endif

namespace vorn::json {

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

// Bit i of each mask stands for byte i of a 64-byte window.
struct WindowMasks {
    std::uint64_t commas;
    std::uint64_t closes;
    std::uint64_t digits;
    std::uint64_t zeros;
};

constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGH = 0x8080808080808080ull;

// The high bit of each byte of `word` gathered into 8 bits.
inline std::uint64_t gather_high_bits(std::uint64_t word) {
    return ((word >> 7 & ONES) * 0x0102040810204080ull) >> 56;
}

// High bit set in each byte of `word` that is zero (exact: no borrow between bytes).
inline std::uint64_t zero_bytes(std::uint64_t word) {
    return ~(((word & ~HIGH) + ~HIGH) | word) & HIGH;
}

inline std::uint64_t load_word(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big) {
        word = std::byteswap(word);  // byte i of the text in bits 8i..8i+7
    }
    return word;
}

WindowMasks window_masks_portable(const char* at) {
    WindowMasks masks{};
    for (int w = 0; w < 8; ++w) {
        const std::uint64_t x = load_word(at + 8 * w);
        // '0' <= b <= '9' per byte: both differences keep their high bit; bytes >= 0x80 are out.
        const std::uint64_t at_least_zero = (x | HIGH) - ONES * '0';
        const std::uint64_t at_most_nine = (ONES * ('9' | 0x80)) - (x & ~HIGH);
        const std::uint64_t digit = at_least_zero & at_most_nine & ~x & HIGH;
        const int shift = 8 * w;
        masks.digits |= gather_high_bits(digit) << shift;
        masks.commas |= gather_high_bits(zero_bytes(x ^ (ONES * ','))) << shift;
        masks.closes |= gather_high_bits(zero_bytes(x ^ (ONES * ']'))) << shift;
        masks.zeros |= gather_high_bits(zero_bytes(x ^ (ONES * '0'))) << shift;
    }
    return masks;
}

// Where the elements of one window lie, and whether the window holds only compact elements.
struct WindowPlan {
    bool usable = false;
    bool closes = false;  // the window holds the array's ']'
    int last = 0;         // offset of the last separator taken
    std::uint64_t units = 0;
    std::uint64_t tens = 0;
    std::uint64_t hundreds = 0;
};

WindowPlan plan_window(const WindowMasks& m) {
    WindowPlan plan;
    const std::uint64_t first_close = m.closes & (0 - m.closes);
    std::uint64_t seps = m.commas | first_close;
    if (first_close != 0) {
        seps &= first_close | (first_close - 1);
    }
    if (seps == 0) {
        return plan;
    }
    plan.last = 63 - std::countl_zero(seps);
    const std::uint64_t range = ~std::uint64_t{0} >> (63 - plan.last);
    const std::uint64_t digits = m.digits & range;
    const std::uint64_t starts = (seps << 1) | 1;
    plan.units = digits & (seps >> 1);
    plan.tens = digits & (digits >> 1) & (seps >> 2);
    plan.hundreds = digits & (digits >> 1) & (digits >> 2) & (seps >> 3);
    std::uint64_t bad = range & ~(digits | seps);
    bad |= seps & starts;
    bad |= digits & ~(plan.units | plan.tens | plan.hundreds);
    bad |= m.zeros & digits & starts & ~plan.units;
    plan.usable = bad == 0;
    plan.closes = first_close != 0;
    return plan;
}

// The portable counterpart of the AVX-512 windows below: the same plan, masks built from 64-bit
// words and each element's value from its digits.
template <bool WRITE>
std::size_t fast_windows_portable(std::string_view text, ScanState& state, std::uint8_t* out,
                                  std::size_t max_windows) {
    const char* data = text.data();
    std::size_t p = state.p;
    std::size_t written = 0;
    std::size_t index = state.index;
    for (std::size_t window = 0; window < max_windows && p + 64 <= text.size(); ++window) {
        const WindowPlan plan = plan_window(window_masks_portable(data + p));
        if (!plan.usable) {
            break;
        }
        const auto* digits = reinterpret_cast<const unsigned char*>(data + p);
        std::uint8_t* to = out + written;
        std::size_t count = 0;
        bool too_big = false;
        for (std::uint64_t units = plan.units; units != 0; units &= units - 1) {
            // Branch-free: the digit counts of random bytes would defeat the predictor.
            const int i = std::countr_zero(units);
            const unsigned has_tens = static_cast<unsigned>((plan.tens << 1) >> i & 1);
            const unsigned has_hundreds = static_cast<unsigned>((plan.hundreds << 2) >> i & 1);
            const int tens_at = i >= 1 ? i - 1 : i;
            const int hundreds_at = i >= 2 ? i - 2 : i;
            const unsigned value = (digits[i] - '0') + has_tens * 10 * (digits[tens_at] - '0') +
                                   has_hundreds * 100 * (digits[hundreds_at] - '0');
            too_big |= value > 255;
            if constexpr (WRITE) {
                to[count] = static_cast<std::uint8_t>(value);
            }
            ++count;
        }
        if (too_big) {
            break;
        }
        written += WRITE ? count : 0;
        index += count;
        p += static_cast<std::size_t>(plan.last) + 1;
        if (plan.closes) {
            state.closed = true;
            break;
        }
    }
    state.p = p;
    state.index = index;
    return written;
}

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
#else
    (void)path;
#endif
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
            if (auto step = careful_element(text, state, out); !step) {
                return fail(std::move(step).error());
            }
        }
    }
    return state.p;
}

}  // namespace

namespace detail {

ByteArrayPath fastest_byte_array_path() {
#if VORN_JSON_HAVE_AVX512
    static const ByteArrayPath best =
        cpu_has_avx512() ? ByteArrayPath::Avx512 : ByteArrayPath::Portable;
    return best;
#else
    return ByteArrayPath::Portable;
#endif
}

void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes, ByteArrayPath path) {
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
            advise_huge_pages(buffer + old_size, length);
        }
        char* cursor = buffer + old_size;
        *cursor++ = '[';
#if VORN_JSON_HAVE_AVX512
        if (path == ByteArrayPath::Avx512) {
            cursor = encode_avx512(bytes.data(), bytes.size(), cursor);
        } else {
            cursor = encode_portable(bytes.data(), bytes.size(), cursor);
        }
#else
        (void)path;
        cursor = encode_portable(bytes.data(), bytes.size(), cursor);
#endif
        cursor[-1] = ']';  // replaces the last ','
        return static_cast<std::size_t>(cursor - buffer);
    });
}

Result<std::size_t> scan_byte_array(std::string_view text, std::size_t pos,
                                    std::vector<std::uint8_t>* out, ByteArrayPath path) {
    if (out) {
        // Every element takes at least two bytes of text; reserving the bound up front keeps
        // the vector from moving, and untouched reserved pages cost nothing.
        const std::size_t bound = (text.size() - std::min(pos, text.size())) / 2 + 64;
        const bool fresh = out->capacity() < out->size() + bound;
        out->reserve(out->size() + bound);
        if (fresh) {
            advise_huge_pages(out->data() + out->size(), bound);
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
    auto end = scan_byte_array(json_array_text, start, &out);
    if (!end) {
        return fail(std::move(end).error());
    }
    const std::size_t rest = skip_space(json_array_text, *end);
    if (rest != json_array_text.size()) {
        out.resize(original);
        return fail("unexpected text after the array at byte " + std::to_string(rest));
    }
    return {};
}

Result<std::vector<std::uint8_t>> parse_byte_array(std::string_view json_array_text) {
    std::vector<std::uint8_t> out;
    if (auto parsed = parse_byte_array_into(json_array_text, out); !parsed) {
        return fail(std::move(parsed).error());
    }
    return out;
}

}  // namespace vorn::json
