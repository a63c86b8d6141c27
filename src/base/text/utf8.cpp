/*
 * Converts between UTF-8 bytes and code points. decode is one state machine shared by
 * decode_utf8_lossy, is_valid_utf8 and append_utf8_lossy. It emits each code point, and a
 * REPLACEMENT_CHARACTER for each ill-formed subsequence. The lossy functions keep or re-encode
 * what it emits, while is_valid_utf8 only watches for replacements. append_utf8_lossy copies valid
 * input unchanged and decodes only input that is not.
 */
#include "base/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace vorn::text {
namespace {

// Walks `bytes`, calling `emit(code_point, invalid)` for each decoded scalar value and for the
// U+FFFD that stands for each invalid subsequence (`invalid` true).
template <class Emit>
void decode(std::string_view bytes, Emit emit) {
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    // lower and upper bound the next continuation byte; a lead byte narrows them for its first
    // continuation only.
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (byte <= 0x7F) {
                emit(byte, false);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // E0 requires A0 or above, rejecting overlong forms; ED allows at most 9F,
                // rejecting surrogates.
                lower = byte == 0xE0 ? 0xA0 : 0x80;
                upper = byte == 0xED ? 0x9F : 0xBF;
                needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // F0 requires 90 or above, rejecting overlong forms; F4 allows at most 8F, so
                // nothing passes U+10FFFF.
                lower = byte == 0xF0 ? 0x90 : 0x80;
                upper = byte == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                code_point = byte & 0x07;
            } else {
                // A lone continuation byte, C0, C1 or F5..FF each gives one replacement.
                emit(REPLACEMENT_CHARACTER, true);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The byte starts over: it is not part of the broken sequence.
            code_point = 0;
            needed = 0;
            seen = 0;
            lower = 0x80;
            upper = 0xBF;
            emit(REPLACEMENT_CHARACTER, true);
            // Step back so the offending byte is read again as a possible lead: E2 41 gives
            // U+FFFD, then 'A'.
            --i;
            continue;
        }
        // Only the first continuation byte has the narrowed range.
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            emit(code_point, false);
            code_point = 0;
            needed = 0;
            seen = 0;
        }
    }
    if (needed != 0) {
        // Input ending mid-sequence gives one replacement for the truncated part.
        emit(REPLACEMENT_CHARACTER, true);
    }
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    // The length is chosen by range: U+00E9 is below 0x800, so it gives the two bytes C3 A9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    // Reserves one byte per code point, the ASCII case; longer encodings grow past it.
    out.reserve(text.size());
    for (const char32_t c : text) {
        append_utf8(out, c);
    }
    return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    decode(bytes, [&out](char32_t c, bool) { out.push_back(c); });
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    // ASCII, the common case, eight bytes at a time; the decoder takes over from the first
    // other byte, which begins a sequence since every byte before it is one of its own.
    std::size_t ascii = 0;
    for (; ascii + 8 <= bytes.size(); ascii += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + ascii, 8);
        if ((word & 0x8080808080808080ull) != 0) {
            break;
        }
    }
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) {
        ++ascii;
    }
    bool valid = true;
    decode(bytes.substr(ascii), [&valid](char32_t, bool invalid) { valid = valid && !invalid; });
    return valid;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    append_utf8_lossy(out, bytes);
    return out;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    // Valid input is appended as it is, skipping decoding and re-encoding.
    if (is_valid_utf8(bytes)) {
        out.append(bytes);
        return;
    }
    // A little extra room, since a replacement takes three bytes where an invalid byte took one.
    out.reserve(out.size() + bytes.size() + 8);
    decode(bytes, [&out](char32_t c, bool) { append_utf8(out, c); });
}

}  // namespace vorn::text
