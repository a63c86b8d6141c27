/*
 * Leaves huge-page advice out on this build: every call does nothing.
 */
#include "platform/system/memory_hint.h"

namespace vorn::system {

void advise_huge_pages(void*, std::size_t) {}

}  // namespace vorn::system
