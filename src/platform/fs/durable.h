#pragma once
// The replacement of a file by one renamed over it, so that a crash leaves the old file or the new
// one, each whole. It works on a folder's descriptor and names in it, so that nothing is resolved
// by path twice. Errors are the system's texts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/fs/unique_fd.h"

namespace vorn::fs {

// The steps of a replacement, in their order.
enum class ReplaceStep {
    Create,       // the temporary file
    Write,        // the content (and the close of the written file)
    Permissions,  // the temporary's permissions
    Flush,        // the temporary's content to stable storage
    Rename,       // the temporary over the target
    FlushFolder,  // the folder's entries to stable storage
};

struct ReplaceOptions {
    // The temporary's name beside the target. With `unique_temporary`, six random letters and
    // digits follow it and a name already taken is passed over; without, it is the whole name,
    // and whatever stands there (a file, a link, a hard link) is unlinked first, never opened.
    std::string temporary;
    bool unique_temporary = true;
    // A failed replacement leaves the temporary as far as it was written (the next replacement
    // with that fixed name takes it over); otherwise it is removed.
    bool keep_failed_temporary = false;
    // The new file's permission bits; none: those of any new file (0666 less the umask).
    std::optional<unsigned> permissions;
    // Whether a failed flush of the folder after the rename fails the replacement; otherwise
    // the replacement is done once the rename is.
    bool folder_flush_required = true;
    // Put before the system's text of a failed step, joined by ": "; none: the system's text
    // alone.
    std::function<std::string(ReplaceStep)> step_text;
};

// Replaces the file `target` in the folder `folder_fd` with `data` so that a crash leaves the old
// file or the new one, each whole: the content goes to a new temporary file in the same folder,
// which gets its permissions and is flushed to stable storage, then is renamed over `target`,
// and the folder's entries are flushed after it. A failure leaves `target` as it was. Both
// names are single names in the folder ("Invalid argument" otherwise).
Result<void> replace_durably(int folder_fd, std::string_view target,
                             std::span<const std::uint8_t> data, const ReplaceOptions& options);

// Opens the folder `folder` to replace files in it. A folder that can be written but not read
// is still opened, only for names in it: flushing its entries then fails.
Result<UniqueFd> open_folder_for_replacing(const std::filesystem::path& folder);

}  // namespace vorn::fs
