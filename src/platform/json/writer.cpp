/*
 * Writes strings, unsigned integers and booleans as JSON text appended to a caller's string, and
 * builds a flat object of string members with two-space indentation. Escaping uses a byte table
 * built at compile time; write_json_string copies runs of plain bytes in bulk and writes an escape
 * between them.
 */
#include "platform/json/writer.h"

#include <array>
#include <charconv>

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

}  // namespace

void write_json_string(std::string& out, std::string_view utf8) {
    // The reservation assumes no escapes; escaped input just grows the string further.
    out.reserve(out.size() + utf8.size() + 2);
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char escape = ESCAPE[static_cast<unsigned char>(utf8[i])];
        if (escape == 0) {
            continue;
        }
        // Flushes the plain bytes since the last escape; run_start then skips past the escaped
        // byte.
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
    // 20 characters hold the largest uint64, 18446744073709551615, so to_chars cannot run out of
    // room.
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
        // Two members give {\n  "a": "1",\n  "b": "2"\n}; values are always written as JSON
        // strings.
        out.append(i == 0 ? "\n  " : ",\n  ");
        write_json_string(out, members[i].first);
        out.append(": ");
        write_json_string(out, members[i].second);
    }
    out.append("\n}");
    return out;
}

}  // namespace vorn::json
