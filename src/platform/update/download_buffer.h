#pragma once
// The in-memory body of a download: one contiguous block that grows as pieces arrive.
//
// It grows by reallocation rather than copying into a new vector, so that large blocks, which
// the C library keeps in mapped memory, move without a second copy of their bytes at any time.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.h"

namespace vorn::update {

class DownloadBuffer {
  public:
    DownloadBuffer() = default;
    ~DownloadBuffer();
    DownloadBuffer(DownloadBuffer&& other) noexcept;
    DownloadBuffer& operator=(DownloadBuffer&& other) noexcept;
    DownloadBuffer(const DownloadBuffer&) = delete;
    DownloadBuffer& operator=(const DownloadBuffer&) = delete;

    // Fails only when memory runs out; the buffer is then unchanged.
    Result<void> append(std::span<const std::uint8_t> bytes);
    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }
    std::size_t size() const { return m_size; }

  private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace vorn::update
