#pragma once
// Code-point text helpers shared by the URL parser and the URL-pattern matcher.

#include <string>
#include <string_view>

namespace vorn::url {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// UTF-8 decoding as the Encoding Standard does it: every maximal invalid subsequence becomes
// one U+FFFD, and a leading byte order mark is kept.
std::u32string decode_utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view text);

// Unicode ID_Start / ID_Continue, the identifier classes of ECMAScript names.
bool is_id_start(char32_t code_point);
bool is_id_continue(char32_t code_point);

// Simple case folding (Unicode CaseFolding.txt, status C and S).
char32_t simple_case_fold(char32_t code_point);

}  // namespace vorn::url
