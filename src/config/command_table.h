#pragma once
// The ten program commands the page can call, in the order their names are compared.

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

// Grouped by name length (14 to 26); within one length, compared in this order.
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

inline constexpr std::size_t SHORTEST_COMMAND = 14;
inline constexpr std::size_t LONGEST_COMMAND = 26;

}  // namespace vorn::config
