#pragma once
// The ten program commands the page can call, in the order their names are compared.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace vorn::config {

enum class CommandId {
    DesktopStatus,
    OpenExternalOauth,
    DesktopInstallUpdate,
    SelectLocalWorkspace,
    ReadLocalSpreadsheet,
    ListLocalSpreadsheets,
    WriteLocalSpreadsheet,
    DesktopCheckForUpdate,
    CaptureAntigravityOauth,
    DisconnectLocalWorkspace,
};

enum class CommandMode { Synchronous, Asynchronous };

struct CommandEntry {
    std::string_view name;
    CommandId id;
    CommandMode mode;
};

// Grouped by name length; within one length, compared in this order.
inline constexpr std::array<CommandEntry, 10> COMMAND_TABLE = {{
    {"desktop_status", CommandId::DesktopStatus, CommandMode::Synchronous},
    {"open_external_oauth", CommandId::OpenExternalOauth, CommandMode::Synchronous},
    {"desktop_install_update", CommandId::DesktopInstallUpdate, CommandMode::Asynchronous},
    {"select_local_workspace", CommandId::SelectLocalWorkspace, CommandMode::Synchronous},
    {"read_local_spreadsheet", CommandId::ReadLocalSpreadsheet, CommandMode::Synchronous},
    {"list_local_spreadsheets", CommandId::ListLocalSpreadsheets, CommandMode::Synchronous},
    {"write_local_spreadsheet", CommandId::WriteLocalSpreadsheet, CommandMode::Synchronous},
    {"desktop_check_for_update", CommandId::DesktopCheckForUpdate, CommandMode::Asynchronous},
    {"capture_antigravity_oauth", CommandId::CaptureAntigravityOauth, CommandMode::Asynchronous},
    {"disconnect_local_workspace", CommandId::DisconnectLocalWorkspace, CommandMode::Synchronous},
}};

// The byte lengths of the shortest and the longest name in `table`, which must not be empty.
struct NameLengths {
    std::size_t shortest;
    std::size_t longest;
};
template <std::size_t N>
constexpr NameLengths name_lengths(const std::array<CommandEntry, N>& table) {
    static_assert(N > 0);
    NameLengths lengths{table[0].name.size(), table[0].name.size()};
    for (const CommandEntry& entry : table) {
        lengths.shortest = std::min(lengths.shortest, entry.name.size());
        lengths.longest = std::max(lengths.longest, entry.name.size());
    }
    return lengths;
}

// A name outside these lengths is no command.
inline constexpr std::size_t SHORTEST_COMMAND = name_lengths(COMMAND_TABLE).shortest;
inline constexpr std::size_t LONGEST_COMMAND = name_lengths(COMMAND_TABLE).longest;

}  // namespace vorn::config
