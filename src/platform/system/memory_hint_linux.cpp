/*
 * Advises the kernel to back large buffers with transparent huge pages, shrinking the range inward
 * to whole pages because madvise needs a page-aligned start.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/system/memory_hint.h"

namespace vorn::system {

void advise_huge_pages(void* data, std::size_t size) {
    constexpr std::size_t MIN_SIZE = std::size_t{4} << 20;
    if (size < MIN_SIZE) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, data at 0x1010 and size 0x500000 give begin 0x2000 and end 0x501000,
    // the whole pages lying inside the buffer.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin) {
        // Failure only loses the speed-up.
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

}  // namespace vorn::system
