#include "workspace/read_write.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/text/utf8.h"
#include "platform/dialogs/dialogs.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/system/os_error.h"
#include "workspace/folder.h"
#include "workspace/names.h"
#include "workspace/resolve.h"

namespace vorn::workspace {
namespace {

// The target inside the workspace: the folder's handle, and the target's path below it.
struct Target {
    fs::Folder root;
    std::filesystem::path below;
    std::filesystem::path canonical;
};

Result<Target> open_target(workspace::ConnectorState& state, std::string_view relative_path) {
    const std::filesystem::path folder = VORN_TRY(current_workspace(state));
    std::filesystem::path canonical = VORN_TRY(resolve_file(folder, relative_path));
    auto below = path_below(folder, canonical);
    if (!below) {
        return fail(std::string(OUTSIDE_OR_UNSUPPORTED_TEXT));
    }
    fs::Folder root = VORN_TRY(fs::Folder::open(folder));
    return Target{std::move(root), std::move(*below), std::move(canonical)};
}

// Only a regular file is backed up and replaced: a folder is the system's "Is a directory", and
// a device, a pipe or a socket with a spreadsheet's name is no spreadsheet.
Result<void> require_regular_file(const fs::FileStatus& status) {
    if (status.kind == fs::FileStatus::Kind::RegularFile) {
        return {};
    }
    if (status.kind == fs::FileStatus::Kind::Directory) {
        return fail(system::os_error_text(static_cast<int>(std::errc::is_a_directory)));
    }
    return fail(std::string(OUTSIDE_OR_UNSUPPORTED_TEXT));
}

// Whether `now` is the file `before` was, at the same size and last-write time.
bool same_file_unchanged(const fs::FileStatus& before, const fs::FileStatus& now) {
    return now.kind == before.kind && now.device == before.device && now.inode == before.inode &&
           now.size == before.size && now.modified == before.modified;
}

std::uint64_t seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

std::string confirm_save_text(std::string_view relative_path) {
    std::string text = "Terapkan perubahan AI ke ";
    text.append(relative_path).append("? Cadangan akan dibuat terlebih dahulu.");
    return text;
}

std::string temporary_name(std::string_view name) {
    const auto extension = name_extension(name);
    std::string out(extension ? name.substr(0, name.size() - extension->size() - 1) : name);
    out.push_back('.');
    if (extension && text::is_valid_utf8(*extension)) {
        out.append(*extension);
    } else {
        out.append("file");
    }
    out.append(TEMP_EXTENSION_SUFFIX);
    return out;
}

std::string backup_name(std::uint64_t seconds, std::string_view name, std::size_t attempt) {
    std::string out = std::to_string(seconds);
    out.push_back('-');
    if (attempt > 0) {
        out.append(std::to_string(attempt + 1)).push_back('-');
    }
    out.append(name);
    return out;
}

std::vector<std::string> backup_names(std::uint64_t seconds, std::string_view name) {
    std::vector<std::string> names;
    names.reserve(BACKUP_NAMES_PER_SECOND);
    for (std::size_t attempt = 0; attempt < BACKUP_NAMES_PER_SECOND; ++attempt) {
        names.push_back(backup_name(seconds, name, attempt));
    }
    return names;
}

Result<ReadResult> read_local_spreadsheet(std::string relative_path,
                                          workspace::ConnectorState& state) {
    const Target target = VORN_TRY(open_target(state, relative_path));
    // The size is tested before the file is opened: a file too large is refused as such, also
    // when it could not be read.
    const fs::FileStatus status = VORN_TRY(target.root.status(target.below));
    if (status.size > MAX_FILE_BYTES) {
        return fail(std::string(FILE_TOO_LARGE_TEXT));
    }
    const std::uint64_t modified_ms = epoch_millis(status.modified);
    fs::OpenFile file = VORN_TRY(target.root.open_for_reading(target.below));
    // One byte more than allowed tells a file that grew since its size was taken.
    std::vector<std::uint8_t> data = VORN_TRY(file.read_up_to(MAX_FILE_BYTES + 1));
    if (data.size() > MAX_FILE_BYTES) {
        return fail(std::string(FILE_TOO_LARGE_TEXT));
    }
    return ReadResult{std::move(relative_path), modified_ms, std::move(data)};
}

Result<FileEntry> write_local_spreadsheet(std::string relative_path, std::vector<std::uint8_t> data,
                                          std::uint64_t expected_modified_ms,
                                          workspace::ConnectorState& state,
                                          const webshell::AppHandle& app) {
    if (data.size() > MAX_FILE_BYTES) {
        return fail(std::string(DATA_TOO_LARGE_TEXT));
    }
    const Target target = VORN_TRY(open_target(state, relative_path));
    // The file is opened once: the conflict check, the check after the box and the backup all
    // see this one file, and only a regular file is backed up and replaced.
    const fs::OpenFile file = VORN_TRY(target.root.open_for_reading(target.below));
    const fs::FileStatus before = VORN_TRY(file.status());
    VORN_TRY(require_regular_file(before));
    if (epoch_millis(before.modified) != expected_modified_ms) {
        return fail(std::string(CONFLICT_TEXT));
    }
    if (!webshell::confirm_yes_no(app, CONFIRM_SAVE_TITLE, confirm_save_text(relative_path),
                                  dialogs::MessageLevel::Warning)) {
        return fail(std::string(SAVE_CANCELLED_TEXT));
    }
    // The box may have stood open for minutes, and its loop lets the page's further calls in:
    // another program may have saved the file, or another write replaced it, in the meantime.
    // Every step below resolves beneath the workspace folder's handle again, so a link put in
    // place while the box was open leads nowhere.
    const fs::FileStatus now = VORN_TRY(target.root.status(target.below));
    if (!same_file_unchanged(before, now)) {
        return fail(std::string(CONFLICT_TEXT));
    }

    const fs::Folder backups = VORN_TRY(target.root.make_folder(BACKUP_FOLDER));
    const std::string name_on_disk = target.canonical.filename().native();
    const std::string name = fs::os_string_lossy(target.canonical.filename());
    // A backup never replaces an earlier one: a later write in the same second, or of a file
    // of the same name in another sub-folder, takes the next free name. It holds what the
    // conflict check saw, and never more: a file that grows meanwhile cannot fill the disk.
    VORN_TRY(backups.copy_into_new_file(file, before.size, backup_names(seconds_now(), name)));

    const fs::Folder parent = VORN_TRY(target.root.folder(target.below.parent_path()));
    VORN_TRY(
        parent.replace_file(name_on_disk, data, before.permissions, temporary_name(name_on_disk)));
    const fs::FileStatus after = VORN_TRY(parent.status(name_on_disk));

    FileEntry entry;
    entry.id.append(FILE_ID_PREFIX).append(relative_path);
    entry.name = name;
    entry.relative_path = std::move(relative_path);
    entry.size = after.size;
    entry.modified_ms = epoch_millis(after.modified);
    return entry;
}

}  // namespace vorn::workspace
