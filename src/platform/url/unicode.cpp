/*
 * Converts between UTF-8 bytes and code points and answers Unicode property questions through ICU.
 * Decoding is a byte-by-byte state machine: a leading byte sets how many continuation bytes follow
 * and the allowed range of the next one, and a byte outside that range ends the broken sequence
 * with one U+FFFD and is read again as a new start. Encoding writes one to four bytes per code
 * point. The identifier and case-folding helpers hand each code point to ICU.
 */
#include "platform/url/unicode.h"

#include <unicode/uchar.h>

namespace vorn::url {

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    // Each input byte yields at most one output code point, so the byte count is an upper bound.
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (byte <= 0x7F) {
                out.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // Narrowing the range of the first continuation byte rejects overlong forms after
                // E0 and surrogates after ED.
                if (byte == 0xE0)
                    lower = 0xA0;
                if (byte == 0xED)
                    upper = 0x9F;
                needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // After F0 the range rejects overlong forms; after F4 it keeps code points at or
                // below U+10FFFF.
                if (byte == 0xF0)
                    lower = 0x90;
                if (byte == 0xF4)
                    upper = 0x8F;
                needed = 3;
                code_point = byte & 0x07;
            } else {
                out.push_back(REPLACEMENT_CHARACTER);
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
            out.push_back(REPLACEMENT_CHARACTER);
            // Stepping back makes the loop read the rejected byte again as a start byte: E2 82 41
            // gives U+FFFD then 'A'.
            --i;
            continue;
        }
        // Only the first continuation byte has a narrowed range; later ones accept 80 to BF.
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            out.push_back(code_point);
            code_point = 0;
            needed = 0;
            seen = 0;
        }
    }
    // Input ending inside a sequence adds one U+FFFD for the whole unfinished sequence.
    if (needed != 0)
        out.push_back(REPLACEMENT_CHARACTER);
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // Two bytes carry 11 bits: U+00E9 becomes C3 A9.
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
    out.reserve(text.size());
    for (char32_t c : text)
        append_utf8(out, c);
    return out;
}

bool is_id_start(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START) != 0;
}

bool is_id_continue(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE) != 0;
}

char32_t simple_case_fold(char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace vorn::url
