/*
 * Decodes standard base64 text into bytes and accepts only canonical input. sextet maps each
 * alphabet character to its 6-bit value, or -1 for anything else. decode_base64 strips the closing
 * padding, shifts sextets into an accumulator and emits a byte whenever 8 bits are held.
 */
#include "platform/update/base64.h"

namespace vorn::update {
namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 == 0 && !text.empty()) {
        // Padding only at the end, at most two characters of it.
        std::size_t padding = 0;
        while (padding < 2 && text[text.size() - 1 - padding] == '=') {
            ++padding;
        }
        text.remove_suffix(padding);
    }
    // A single trailing character holds only 6 bits, too few for a byte, whereas a remainder of 2
    // or 3 characters yields one or two bytes.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const int value = sextet(c);
        if (value < 0) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    // Example "TQ": 19 then 16 give 1232 with 12 bits held, so byte 77 goes out and the 4
    // remaining bits are 0; "TR" would leave 1 and be refused.
    if (bits != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace vorn::update
