#pragma once
// Code-point text helpers shared by the URL parser and the URL-pattern matcher.

#include <string>
#include <string_view>

#include "base/text/utf8.h"

namespace vorn::url {

using text::append_utf8;
using text::decode_utf8_lossy;
using text::encode_utf8;
using text::REPLACEMENT_CHARACTER;

// Unicode ID_Start / ID_Continue, the identifier classes of ECMAScript names.
bool is_id_start(char32_t code_point);
bool is_id_continue(char32_t code_point);

// Simple case folding (Unicode CaseFolding.txt, status C and S).
char32_t simple_case_fold(char32_t code_point);

}  // namespace vorn::url
