#include "workspace/folder.h"

#include <string>

namespace vorn::workspace {

Result<std::filesystem::path> current_workspace(shell::ConnectorState& state) {
    auto folder = state.workspace.lock();
    if (folder.poisoned()) {
        return fail(std::string(shell::WORKSPACE_UNAVAILABLE_TEXT));
    }
    if (!folder->has_value()) {
        return fail(std::string(NO_WORKSPACE_TEXT));
    }
    return **folder;
}

}  // namespace vorn::workspace
