/*
 * Writes JSON strings, integers and booleans by appending to a std::string. write_json_string
 * copies runs of plain bytes whole and escapes only the bytes between them. next_escape finds each
 * such byte, first testing eight bytes at a time with word arithmetic, then checking byte by byte
 * with the ESCAPE table.
 */
#include "base/json/writer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace vorn::json {

namespace {

// For each byte: 0 copied as is, otherwise the character after the backslash ('u' for \u00xx).
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[static_cast<std::size_t>(c)] = 'u';
    }
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}

constexpr std::array<char, 256> ESCAPE = make_escape_table();

// Whether any of the 8 bytes of `word` is below 0x20, '"' or '\\' (exact for the word).
bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    const auto zero_byte = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
    // Subtracting 0x20 from a byte below 0x20 borrows and sets its bit 7; ~word keeps that bit
    // only where the byte's own bit 7 was clear. For example, a '\n' (0x0A) byte is flagged this
    // way.
    const std::uint64_t control = (word - ONES * 0x20) & ~word & HIGHS;
    // XOR with a repeated '"' or '\\' turns each such byte into zero, which zero_byte then flags.
    return (control | zero_byte(word ^ (ONES * '"')) | zero_byte(word ^ (ONES * '\\'))) != 0;
}

// The first offset at or after `i` whose byte needs an escape, or the text's size.
std::size_t next_escape(std::string_view text, std::size_t i) {
    while (i + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // A flagged word is not skipped: the byte loop below rescans it from its first byte.
        if (needs_escape(word)) {
            break;
        }
        i += 8;
    }
    while (i < text.size() && ESCAPE[static_cast<unsigned char>(text[i])] == 0) {
        ++i;
    }
    return i;
}

}  // namespace

void write_json_string(std::string& out, std::string_view utf8) {
    // Room for the unescaped case, the bytes and two quotes; each escape grows the text further.
    out.reserve(out.size() + utf8.size() + 2);
    out.push_back('"');
    std::size_t run_start = 0;
    // i + 1 resumes the search just past the byte that was escaped.
    for (std::size_t i = next_escape(utf8, 0); i < utf8.size(); i = next_escape(utf8, i + 1)) {
        const char escape = ESCAPE[static_cast<unsigned char>(utf8[i])];
        out.append(utf8.data() + run_start, i - run_start);
        run_start = i + 1;
        out.push_back('\\');
        out.push_back(escape);
        if (escape == 'u') {
            constexpr char HEX[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(utf8[i]);
            out.append("00");
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0xF]);
        }
    }
    out.append(utf8.data() + run_start, utf8.size() - run_start);
    out.push_back('"');
}

std::string to_json_text(std::string_view utf8) {
    std::string out;
    write_json_string(out, utf8);
    return out;
}

void write_json_u64(std::string& out, std::uint64_t value) {
    // The largest uint64 has 20 digits.
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void write_json_i64(std::string& out, std::int64_t value) {
    // INT64_MIN, the longest value, is '-' and 19 digits: 20 characters.
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void write_json_bool(std::string& out, bool value) {
    out.append(value ? "true" : "false");
}

std::string to_pretty_json_object(
    std::span<const std::pair<std::string_view, std::string_view>> members) {
    if (members.empty()) {
        return "{}";
    }
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Each member starts on its own indented line, and every member after the first is
        // preceded by a comma.
        out.append(i == 0 ? "\n  " : ",\n  ");
        write_json_string(out, members[i].first);
        out.append(": ");
        write_json_string(out, members[i].second);
    }
    out.append("\n}");
    return out;
}

}  // namespace vorn::json
