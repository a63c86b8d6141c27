#pragma once
// Domain to ASCII for URL hosts: UTS #46 processing with the URL Standard's settings.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vorn::url {

// `domain` is UTF-8 (already percent-decoded). The result is the lower-case ASCII form, or an
// error when UTS #46 rejects the name, when it maps to nothing, or when it keeps a code point
// that a domain may not hold. Settings: CheckHyphens and VerifyDnsLength off, CheckBidi and
// CheckJoiners on, UseSTD3ASCIIRules off, nontransitional processing.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vorn::url
