#pragma once
// The program's JSON writer: one escaping rule for every JSON text it builds.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::json {

// Appends `utf8` as a quoted JSON string. '"' and '\' get a backslash; U+0008, U+0009, U+000A,
// U+000C, U+000D become \b \t \n \f \r; every other byte below 0x20 becomes \u00xx (lowercase
// hex). All other bytes, 0x7F and non-ASCII included, are copied unchanged; '/' is not escaped.
// The input is not checked: bytes go out as they came in.
void write_json_string(std::string& out, std::string_view utf8);

// The quoted JSON string of `utf8` alone.
std::string to_json_text(std::string_view utf8);

// Appends the plain decimal digits of `value`.
void write_json_u64(std::string& out, std::uint64_t value);

// Appends "true" or "false".
void write_json_bool(std::string& out, bool value);
// A signed integer: '-' and its digits, or its digits.
void write_json_i64(std::string& out, std::int64_t value);

// One flat object of string members, two-space indented, no line break after the closing brace:
// "{\n  \"key\": \"value\",\n  ...\n}". An empty list gives "{}".
std::string to_pretty_json_object(
    std::span<const std::pair<std::string_view, std::string_view>> members);

}  // namespace vorn::json
