#pragma once
// Reading a spreadsheet file of the workspace folder, and writing it back after the user has
// confirmed it, with a backup copy first and a replacement through a temporary file.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/webshell/app_handle.h"
#include "workspace/connector_state.h"
#include "workspace/list.h"

namespace vorn::workspace {

inline constexpr std::string_view FILE_TOO_LARGE_TEXT = "Ukuran berkas melebihi batas 25 MB";
inline constexpr std::string_view DATA_TOO_LARGE_TEXT = "Ukuran hasil melebihi batas 25 MB";
inline constexpr std::string_view CONFLICT_TEXT =
    "Berkas berubah setelah dibaca. Muat ulang sebelum menyimpan agar perubahan terbaru tidak "
    "tertimpa.";
inline constexpr std::string_view SAVE_CANCELLED_TEXT = "Penyimpanan dibatalkan oleh pengguna";
inline constexpr std::string_view CONFIRM_SAVE_TITLE = "Simpan perubahan Vorn AI";
// Directly in the workspace folder, whatever sub-folder the saved file lies in.
inline constexpr std::string_view BACKUP_FOLDER = ".vorn-backups";
inline constexpr std::string_view TEMP_EXTENSION_SUFFIX = ".vorn-tmp";

struct ReadResult {
    std::string relative_path;  // as the page sent it
    std::uint64_t modified_ms = 0;
    std::vector<std::uint8_t> data;
};

// The members of the read's JSON object, in order (base/json/record_writer.h). A read given up
// (an rvalue) gives its data up too: an answer keeps the bytes as they are, without a copy.
template <class Fields, class Read>
    requires std::same_as<std::remove_cvref_t<Read>, ReadResult>
void write_fields(Fields& out, Read&& result) {
    out.text("relativePath", result.relative_path);
    out.u64("modifiedMs", result.modified_ms);
    out.byte_array("data", std::forward<Read>(result).data);
}

// "Terapkan perubahan AI ke <relative_path>? Cadangan akan dibuat terlebih dahulu."
std::string confirm_save_text(std::string_view relative_path);
// `name` with its extension followed by TEMP_EXTENSION_SUFFIX ("Book.xlsx.vorn-tmp"); a name
// without an extension that is valid text gets "file" in its place.
std::string temporary_name(std::string_view name);
// The names a backup of `name` made in the second `seconds` may take, in the order tried:
// "<seconds>-<name>", then "<seconds>-2-<name>" up to "<seconds>-<BACKUP_NAMES_PER_SECOND>-<name>".
// Each begins with the seconds and ends with the file's own name, so its extension stays.
inline constexpr std::size_t BACKUP_NAMES_PER_SECOND = 100;
std::string backup_name(std::uint64_t seconds, std::string_view name, std::size_t attempt = 0);
std::vector<std::string> backup_names(std::uint64_t seconds, std::string_view name);

// The whole content of the file that `relative_path` names, with its modifiedMs taken before
// it was read.
Result<ReadResult> read_local_spreadsheet(std::string relative_path,
                                          workspace::ConnectorState& state);

// Replaces the file that `relative_path` names with `data` when its modifiedMs is still
// `expected_modified_ms` and the user says Yes in the box shown through `app`; the old content
// goes to BACKUP_FOLDER first. Gives the entry of the file as written.
Result<FileEntry> write_local_spreadsheet(std::string relative_path, std::vector<std::uint8_t> data,
                                          std::uint64_t expected_modified_ms,
                                          workspace::ConnectorState& state,
                                          const webshell::AppHandle& app);

}  // namespace vorn::workspace
