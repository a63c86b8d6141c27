#pragma once
// The in-memory body of a download: one contiguous block that grows as pieces arrive, never
// sized in advance from what the server announces.
//
// It grows without a second copy of its bytes at any time: on Linux (download_buffer_linux.cpp)
// by remapping its pages and backing the next few MiB ahead of the data in one step; elsewhere
// (download_buffer_portable.cpp) by reallocation.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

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
    std::size_t m_backed = 0;  // bytes from the start already backed by memory
};

}  // namespace vorn::update
