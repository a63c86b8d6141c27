#include "workspace/connector_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorn::workspace {
namespace {

TEST(ConnectorState, StartsEmptyAndUnpoisoned) {
    ConnectorState state;
    auto workspace = state.workspace.lock();
    EXPECT_FALSE(workspace.poisoned());
    EXPECT_FALSE(workspace->has_value());
    workspace.unlock();
    auto watcher = state.watcher.lock();
    EXPECT_FALSE(watcher.poisoned());
    EXPECT_EQ(*watcher, nullptr);
}

TEST(ConnectorState, AFailureWhileLockedPoisonsThatFieldForGood) {
    ConnectorState state;
    EXPECT_THROW(
        {
            auto workspace = state.workspace.lock();
            *workspace = std::filesystem::path("/tmp/folder");
            throw std::runtime_error("failure inside the locked region");
        },
        std::runtime_error);
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto workspace = state.workspace.lock();  // still acquires
        EXPECT_TRUE(workspace.poisoned());
    }
    EXPECT_TRUE(state.workspace.is_poisoned());
    EXPECT_FALSE(state.watcher.is_poisoned());
    EXPECT_FALSE(state.watcher.lock().poisoned());
}

TEST(ConnectorState, AHolderMayAskWhetherItsFieldIsPoisoned) {
    ConnectorState state;
    auto watcher = state.watcher.lock();
    EXPECT_FALSE(state.watcher.is_poisoned());  // would deadlock if it took the lock
    EXPECT_FALSE(watcher.poisoned());
}

TEST(ConnectorState, AnExceptionCaughtInsideTheRegionDoesNotPoison) {
    ConnectorState state;
    {
        auto watcher = state.watcher.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(state.watcher.is_poisoned());
    EXPECT_THROW(
        {
            auto watcher = state.watcher.lock();
            throw std::runtime_error("unhandled");
        },
        std::runtime_error);
    EXPECT_TRUE(state.watcher.is_poisoned());
    EXPECT_FALSE(state.workspace.is_poisoned());
}

}  // namespace
}  // namespace vorn::workspace
