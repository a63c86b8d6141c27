#pragma once
// Hints to the operating system about large buffers that are about to be filled.

#include <cstddef>

namespace vorn::system {

// Asks for huge pages behind [data, data + size): filling tens of megabytes of fresh memory then
// takes far fewer page faults. Only a hint; small ranges and unsupported systems ignore it.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace vorn::system
