/*
 * Converts a UTF-8 domain to its lower-case ASCII form for URL hosts. A pure ASCII name with no
 * "xn--" label is lower-cased directly. Any other name goes through one shared ICU UTS #46
 * instance, and the errors it reports are filtered through IGNORED_IDNA_ERRORS. On either path the
 * result must be non-empty and hold no forbidden domain code point.
 */
#include "base/url/idna.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>

namespace vorn::url {

namespace {

// The URL Standard asks for CheckHyphens=false and VerifyDnsLength=false; ICU always runs both
// checks, so their findings are ignored.
constexpr std::uint32_t IGNORED_IDNA_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Opened once, on the first call, and kept for the rest of the process. It is nullptr when ICU
// cannot open it, and domain_to_ascii reports that as a failure.
const UIDNA* uts46() {
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// Forbidden domain code points are the C0 controls (0x00 to 0x1F), DEL and the listed ASCII
// punctuation. The dot is not among them.
bool is_forbidden_domain_code_point(unsigned char c) {
    switch (c) {
        case ' ':
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
        case 0x7F:
            return true;
        default:
            return c <= 0x1F;
    }
}

// An ASCII name without an "xn--" label comes out of UTS #46 lower-cased and otherwise unchanged.
bool takes_ascii_fast_path(std::string_view domain) {
    if (!std::all_of(domain.begin(), domain.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return false;
    }
    // Every label is checked, including an empty last one: "a." checks "a" and then "". An empty
    // domain checks one empty label and returns true, so the empty-result check in domain_to_ascii
    // rejects it.
    std::size_t start = 0;
    while (start <= domain.size()) {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos) {
            end = domain.size();
        }
        std::string_view label = domain.substr(start, end - start);
        if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (takes_ascii_fast_path(domain)) {
        result.assign(domain);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c + ('a' - 'A'));
            }
        }
    } else {
        const UIDNA* idna = uts46();
        if (idna == nullptr) {
            return fail("IDNA processing is unavailable");
        }
        // The cap keeps size * 4 + 16 below 2^31, because 2^28 * 4 + 16 is 2^30 + 16. This keeps
        // the int32_t casts below in range.
        if (domain.size() > (1U << 28)) {
            return fail("domain too long");
        }
        // A first guess at the output size, never below 64 bytes: a 10-byte name gets 64 bytes and
        // a 100-byte name gets 416.
        result.resize(std::max<std::size_t>(domain.size() * 4 + 16, 64));
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const int32_t length = uidna_nameToASCII_UTF8(
                idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
                static_cast<int32_t>(result.size()), &info, &status);
            // On overflow ICU returns the length it needs, so one retry at that size is enough. An
            // overflow on the second attempt fails as an invalid domain.
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                result.resize(static_cast<std::size_t>(length));
                continue;
            }
            if (U_FAILURE(status)) {
                return fail("invalid domain");
            }
            // Hyphen, empty-label and length findings are dropped. Any other UTS #46 error rejects
            // the name.
            if ((info.errors & ~IGNORED_IDNA_ERRORS) != 0) {
                return fail("invalid domain");
            }
            result.resize(static_cast<std::size_t>(length));
            break;
        }
    }
    if (result.empty()) {
        return fail("empty domain");
    }
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return fail("forbidden code point in domain");
        }
    }
    return result;
}

}  // namespace vorn::url
