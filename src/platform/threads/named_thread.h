#pragma once
// Threads with a chosen stack size, whose abnormal end the joiner learns of.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace vorn::threads {

class ThreadHandle {
  public:
    struct State;
    explicit ThreadHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    State& state() const { return *m_state; }

  private:
    std::shared_ptr<State> m_state;
};

// A stack size that leaves the thread the system's default.
inline constexpr std::size_t DEFAULT_STACK_BYTES = 0;

// Starts `body` on a new thread named `name` with `stack_bytes` of stack; the error is the
// system's in its diagnostic form, with its code, kind and message (system::os_error_debug_text).
Result<ThreadHandle> spawn_named_thread(std::string name, std::size_t stack_bytes,
                                        std::function<void()> body);

// Starts `body` on a new thread named `name` that nobody joins: it ends when `body` returns, and
// an exception leaving `body` is reported on standard error. The error is the system's text
// (system::os_error_text).
Result<void> spawn_detached_thread(std::string name, std::size_t stack_bytes,
                                   std::function<void()> body);

// Waits for the thread. Fails when it ended abnormally (an exception left `body`); the failure
// has then been reported on standard error already.
Result<void> join_thread(ThreadHandle handle);

}  // namespace vorn::threads
