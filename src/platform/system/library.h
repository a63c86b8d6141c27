#pragma once
// Shared libraries opened when first needed rather than at the program's start, so that the
// start does not load, relocate and keep in memory what only a later feature uses.

#include <string_view>

#include "base/result.h"

namespace vorn::system {

// Opens the library `soname` (all its symbols bound at once, none made global); an opened library
// stays for the life of the process. The error says which library and why.
Result<void*> open_library(const char* soname);

// The address of `name` in `library`; the error says which symbol is missing.
Result<void*> library_symbol(void* library, const char* soname, const char* name);

// Binds `slot` (a function pointer) to `name` in `library`.
template <class Function>
Result<void> bind_symbol(void* library, const char* soname, const char* name, Function& slot) {
    void* address = VORN_TRY(library_symbol(library, soname, name));
    slot = reinterpret_cast<Function>(address);
    return {};
}

}  // namespace vorn::system
