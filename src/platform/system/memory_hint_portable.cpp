#include "platform/json/memory_hint.h"

namespace vorn::json {

void advise_huge_pages(void*, std::size_t) {}

}  // namespace vorn::json
