#pragma once
// The program's only shared state: the chosen workspace folder and the watcher inside it.

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/fs/watcher.h"

namespace vorn::workspace {

inline constexpr std::string_view WORKSPACE_UNAVAILABLE_TEXT = "Status folder lokal tidak tersedia";
inline constexpr std::string_view WATCHER_UNAVAILABLE_TEXT = "Pemantau folder tidak tersedia";

// A mutex over a value that is marked poisoned for good when a holder leaves the locked region
// by an exception. Locking a poisoned mutex still acquires it and tells the caller so.
template <class T>
class PoisonableMutex {
  public:
    class Guard {
      public:
        explicit Guard(PoisonableMutex& owner)
            : m_owner(&owner), m_lock(owner.m_mutex), m_exceptions(std::uncaught_exceptions()) {}
        Guard(Guard&&) = default;
        Guard& operator=(Guard&&) = default;
        ~Guard() {
            if (m_owner != nullptr && m_lock.owns_lock() &&
                std::uncaught_exceptions() > m_exceptions) {
                m_owner->m_poisoned = true;
            }
        }
        bool poisoned() const { return m_owner->m_poisoned; }
        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }
        void unlock() { m_lock.unlock(); }

      private:
        PoisonableMutex* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    Guard lock() { return Guard(*this); }
    // Needs no lock, so a caller that holds a guard may ask too.
    bool is_poisoned() const { return m_poisoned.load(); }

  private:
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
    T m_value{};
};

struct ConnectorState {
    // Canonical path of the workspace folder, when one is set.
    PoisonableMutex<std::optional<std::filesystem::path>> workspace;
    // The running watcher of that folder; dropping it stops it.
    PoisonableMutex<std::unique_ptr<fs::FolderWatcher>> watcher;

    ConnectorState() = default;
    ConnectorState(const ConnectorState&) = delete;
    ConnectorState& operator=(const ConnectorState&) = delete;
    // The folder is released before the watcher.
    ~ConnectorState() {
        auto folder = workspace.lock();
        folder->reset();
    }
};

}  // namespace vorn::workspace
