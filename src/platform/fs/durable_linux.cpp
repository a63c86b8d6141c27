#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

#include "platform/fs/beneath_linux.h"
#include "platform/fs/durable.h"
#include "platform/fs/fd_io.h"
#include "platform/system/os_error.h"

namespace vorn::fs {
namespace {

constexpr std::string_view UNIQUE_LETTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t UNIQUE_LENGTH = 6;
constexpr int UNIQUE_ATTEMPTS = 100;

// A temporary is private to its owner until it gets its permissions.
constexpr unsigned PRIVATE_MODE = 0600;
constexpr unsigned DEFAULT_MODE = 0666;

// Unlinks whatever stands at `name` (the name only: a hard link or a link there is never written
// through), then creates the file anew. Empty with errno set on failure; a folder of that name
// stays, as "Is a directory".
UniqueFd create_in_place_of(int folder_fd, const std::string& name, unsigned mode) {
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        return UniqueFd();
    }
    return create_new_file(folder_fd, name, mode);
}

// Creates a file named `prefix` and random letters, passing over names already taken; `name`
// gets the name tried last. Empty with errno set on failure.
UniqueFd create_unique(int folder_fd, std::string_view prefix, unsigned mode, std::string& name) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, UNIQUE_LETTERS.size() - 1);
    for (int attempt = 0; attempt < UNIQUE_ATTEMPTS; ++attempt) {
        name.assign(prefix);
        for (std::size_t i = 0; i < UNIQUE_LENGTH; ++i) {
            name.push_back(UNIQUE_LETTERS[pick(random)]);
        }
        UniqueFd fd = create_new_file(folder_fd, name, mode);
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    return UniqueFd();  // errno still says EEXIST
}

// The text of a failed step: the caller's words for it, then the system's text.
Failure step_failure(const ReplaceOptions& options, ReplaceStep step, std::string os_text) {
    if (!options.step_text) {
        return fail(std::move(os_text));
    }
    return fail(options.step_text(step) + ": " + os_text);
}

Result<void> in_step(const ReplaceOptions& options, ReplaceStep step, Result<void> done) {
    if (!done) {
        return step_failure(options, step, std::move(done).error());
    }
    return {};
}

// Writes the whole new file, gives it its permissions, flushes and closes it.
Result<void> fill(UniqueFd fd, std::span<const std::uint8_t> data,
                  std::optional<unsigned> permissions, const ReplaceOptions& options) {
    VORN_TRY(in_step(options, ReplaceStep::Write, write_all(fd.get(), data)));
    if (permissions && ::fchmod(fd.get(), static_cast<mode_t>(*permissions & 07777)) != 0) {
        return step_failure(options, ReplaceStep::Permissions, system::last_os_error_text());
    }
    VORN_TRY(in_step(options, ReplaceStep::Flush, flush_to_storage(fd.get())));
    return in_step(options, ReplaceStep::Write, close_written(std::move(fd)));
}

}  // namespace

Result<void> replace_durably(int folder_fd, std::string_view target,
                             std::span<const std::uint8_t> data, const ReplaceOptions& options) {
    const std::string target_name = VORN_TRY(plain_name(target));
    std::string temporary = VORN_TRY(
        plain_name(options.unique_temporary ? options.temporary + std::string(UNIQUE_LENGTH, 'X')
                                            : options.temporary));
    const unsigned mode = options.permissions ? PRIVATE_MODE : DEFAULT_MODE;
    UniqueFd fd = options.unique_temporary
                      ? create_unique(folder_fd, options.temporary, mode, temporary)
                      : create_in_place_of(folder_fd, temporary, mode);
    if (!fd) {
        return step_failure(options, ReplaceStep::Create, system::last_os_error_text());
    }
    auto replaced = [&]() -> Result<void> {
        VORN_TRY(fill(std::move(fd), data, options.permissions, options));
        if (::renameat(folder_fd, temporary.c_str(), folder_fd, target_name.c_str()) != 0) {
            return step_failure(options, ReplaceStep::Rename, system::last_os_error_text());
        }
        return {};
    }();
    if (!replaced) {
        if (!options.keep_failed_temporary) {
            ::unlinkat(folder_fd, temporary.c_str(), 0);
        }
        return replaced;
    }
    // The rename reaches stable storage with the folder's entries.
    if (auto flushed = flush_to_storage(folder_fd); !flushed && options.folder_flush_required) {
        return step_failure(options, ReplaceStep::FlushFolder, std::move(flushed).error());
    }
    return {};
}

Result<UniqueFd> open_folder_for_replacing(const std::filesystem::path& folder) {
    if (folder.native().find('\0') != std::string::npos) {
        return fail(system::os_error_text(EINVAL));  // would name a shorter path
    }
    bool listable = true;
    UniqueFd fd = detail::open_folder_handle(
        [&](int flags) { return UniqueFd(::open(folder.c_str(), flags | O_CLOEXEC)); }, listable);
    if (!fd) {
        return fail(system::last_os_error_text());
    }
    return fd;
}

}  // namespace vorn::fs
