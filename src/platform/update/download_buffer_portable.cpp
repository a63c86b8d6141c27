// The download buffer where nothing better than reallocation is known.

#include "platform/update/download_buffer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vorn::update {
namespace {

// Capacity starts here and doubles as appends need more.
constexpr std::size_t FIRST_CAPACITY = 64 * 1024;

}  // namespace

DownloadBuffer::~DownloadBuffer() {
    std::free(m_data);
}

DownloadBuffer::DownloadBuffer(DownloadBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_backed(std::exchange(other.m_backed, 0)) {}

// The own block is freed before the other's is taken, and the other is left empty.
DownloadBuffer& DownloadBuffer::operator=(DownloadBuffer&& other) noexcept {
    if (this != &other) {
        std::free(m_data);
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
    // This keeps needed = m_size + bytes.size() below from wrapping.
    if (bytes.size() > SIZE_MAX - m_size) {
        return fail("the download does not fit in memory");
    }
    const std::size_t needed = m_size + bytes.size();
    if (needed > m_capacity) {
        std::size_t capacity = m_capacity == 0 ? FIRST_CAPACITY : m_capacity;
        while (capacity < needed) {
            // Doubling past SIZE_MAX / 2 would wrap, so capacity then jumps straight to needed.
            // Example: 64 KiB with needed 200 KiB goes to 128 KiB, then 256 KiB.
            capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
        }
        // realloc of a null pointer allocates; when it fails it leaves the old block and its bytes
        // intact, so the buffer is unchanged.
        void* grown = std::realloc(m_data, capacity);
        if (grown == nullptr) {
            return fail("the download does not fit in memory (" + std::to_string(needed) +
                        " bytes)");
        }
        m_data = static_cast<std::uint8_t*>(grown);
        m_capacity = capacity;
    }
    // Both paths reach here with capacity at least needed, so the copy stays inside the block.
    std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size = needed;
    return {};
}

}  // namespace vorn::update
