#pragma once
// What the file code does with descriptors, each in one place: a new file in a folder, reading,
// writing, flushing and the close of a written file. Errors are the system's texts; interrupted
// calls are resumed.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/fs/unique_fd.h"

namespace vorn::fs {

// `name` when it is a single name inside a folder: not empty, no separator or NUL byte, not "."
// or "..". Anything else is refused as "Invalid argument".
Result<std::string> plain_name(std::string_view name);

// Creates the file `name` in the folder `folder_fd` for writing, with `mode` (less the umask).
// Nothing that stands at the name is ever opened: a file, a hard link, a link or a FIFO there
// makes the creation fail with EEXIST. On failure the descriptor is empty and errno says why.
UniqueFd create_new_file(int folder_fd, const std::string& name, unsigned mode);

// Reads into `buffer` until it is full or the end is reached; fewer bytes than it holds means
// the end.
Result<std::size_t> read_fully(int fd, std::span<std::uint8_t> buffer);

// The content from the current position to the end, but never more than `limit` bytes: a caller
// that asks for one byte more than it accepts learns that the file is too large without reading
// all of it. The file's size, when it has one, sizes the buffer at once.
Result<std::vector<std::uint8_t>> read_all(
    int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Writes all of `data`, resuming partial writes.
Result<void> write_all(int fd, std::span<const std::uint8_t> data);

// Flushes the file's content, or a folder's entries, to stable storage.
Result<void> flush_to_storage(int fd);

// Closes a descriptor that was written: a failed close can be a failed write.
Result<void> close_written(UniqueFd fd);

}  // namespace vorn::fs
