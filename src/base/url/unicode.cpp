/*
 * Thin ICU wrappers: identifier-class property checks and simple case folding with default
 * options, each working on single code points as char32_t.
 */
#include "base/url/unicode.h"

#include <unicode/uchar.h>

namespace vorn::url {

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
