// The download buffer on Linux: anonymous pages that grow by remapping (no copy), backed a few
// MiB ahead of the data in one call rather than page by page as the copy reaches them.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/update/download_buffer.h"

namespace vorn::update {
namespace {

// Capacity starts here and doubles, so it stays this size times a power of two.
constexpr std::size_t FIRST_CAPACITY = 1 << 20;
// How far past the data's last page each populate call backs memory.
constexpr std::size_t BACKED_AHEAD = 4 << 20;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// The mask works because the page size is a power of two; with 4 KiB pages, 5000 becomes 4096.
std::size_t round_down_to_page(std::size_t bytes) {
    return bytes & ~(page_size() - 1);
}

}  // namespace

// The whole mapping is released, and its length is m_capacity, not m_size.
DownloadBuffer::~DownloadBuffer() {
    if (m_data != nullptr) {
        ::munmap(m_data, m_capacity);
    }
}

DownloadBuffer::DownloadBuffer(DownloadBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_backed(std::exchange(other.m_backed, 0)) {}

// The old mapping is released before the other's is taken, and the other is left empty, like a new
// buffer.
DownloadBuffer& DownloadBuffer::operator=(DownloadBuffer&& other) noexcept {
    if (this != &other) {
        if (m_data != nullptr) {
            ::munmap(m_data, m_capacity);
        }
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_backed = std::exchange(other.m_backed, 0);
    }
    return *this;
}

Result<void> DownloadBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return {};
    }
    // Keeping needed at most SIZE_MAX / 4 keeps the doubling below and the addition of
    // BACKED_AHEAD clear of overflow.
    if (bytes.size() > SIZE_MAX / 4 - m_size) {
        return fail("the download does not fit in memory");
    }
    const std::size_t needed = m_size + bytes.size();
    if (needed > m_capacity) {
        std::size_t capacity = m_capacity == 0 ? FIRST_CAPACITY : m_capacity;
        while (capacity < needed) {
            capacity *= 2;
        }
        // mremap with MREMAP_MAYMOVE moves the page mapping rather than copying the bytes; when it
        // fails the old mapping stays as it was, which keeps the buffer unchanged.
        void* grown = m_data == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                        : ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) {
            return fail("the download does not fit in memory (" + std::to_string(needed) +
                        " bytes)");
        }
        m_data = static_cast<std::uint8_t*>(grown);
        m_capacity = capacity;
    }
#ifdef MADV_POPULATE_WRITE
    if (needed > m_backed) {
        // A kernel without it leaves the pages to be faulted in one by one, as usual.
        const std::size_t from = round_down_to_page(m_backed);
        const std::size_t to = std::min(m_capacity, round_down_to_page(needed) + BACKED_AHEAD);
        ::madvise(m_data + from, to - from, MADV_POPULATE_WRITE);
        m_backed = to;
    }
#endif
    std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size = needed;
    return {};
}

}  // namespace vorn::update
