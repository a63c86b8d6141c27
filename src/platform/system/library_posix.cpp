/*
 * Wraps dlopen and dlsym so that each failure comes back as a Result error naming the library and,
 * for a lookup, the missing symbol, followed by the dynamic loader's own message.
 */
#include <dlfcn.h>

#include <string>

#include "platform/system/library.h"

namespace vorn::system {
namespace {

std::string last_error() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

Result<void*> open_library(const char* soname) {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return fail(std::string("the library ") + soname + " cannot be loaded: " + last_error());
    }
    return library;
}

Result<void*> library_symbol(void* library, const char* soname, const char* name) {
    ::dlerror();
    void* address = ::dlsym(library, name);
    if (address == nullptr) {
        return fail(std::string("the library ") + soname + " has no " + name + ": " + last_error());
    }
    return address;
}

}  // namespace vorn::system
