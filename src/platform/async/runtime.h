#pragma once
// The task runtime: a few worker threads for tasks, and a pool that grows on demand for work
// that blocks its thread. Tasks never hold a worker while blocking work runs for them.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace vorn::async {

class TaskHandle {
  public:
    struct State;
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    // True once the task has ended, normally or by an exception.
    bool finished() const;

  private:
    std::shared_ptr<State> m_state;
};

// Runs `task` on a worker thread. An exception that escapes it ends that task only.
TaskHandle spawn_async_task(std::function<void()> task);
// Lets the task run on unobserved: the named way of saying that nothing waits for it.
void drop_task_handle(TaskHandle&& handle);

namespace detail {

// Runs `work` on the blocking pool, then `then` as a task on a worker.
void run_blocking(std::function<void()> work, std::function<void()> then);
// "task ended abnormally: <what>" for the exception in flight.
std::string abnormal_end_text(std::exception_ptr error);

template <class T>
struct ResultOf {
    using type = Result<T>;
};
template <class T>
struct ResultOf<Result<T>> {
    using type = Result<T>;
};
template <>
struct ResultOf<void> {
    using type = Result<void>;
};

}  // namespace detail

// Runs `work` on the blocking pool and hands its outcome to `then(Result<T>)` on a worker; `work`
// may give T or Result<T>. An exception that escapes `work` reaches `then` as an error text.
template <class Work, class Then>
void run_blocking_task(Work work, Then then) {
    using Produced = std::invoke_result_t<Work&>;
    using Outcome = typename detail::ResultOf<Produced>::type;
    auto slot = std::make_shared<std::optional<Outcome>>();
    auto shared_work = std::make_shared<Work>(std::move(work));
    auto shared_then = std::make_shared<Then>(std::move(then));
    detail::run_blocking(
        [slot, shared_work] {
            try {
                if constexpr (std::is_void_v<Produced>) {
                    (*shared_work)();
                    slot->emplace();
                } else {
                    slot->emplace((*shared_work)());
                }
            } catch (...) {
                slot->emplace(fail(detail::abnormal_end_text(std::current_exception())));
            }
        },
        [slot, shared_then] { (*shared_then)(std::move(**slot)); });
}

}  // namespace vorn::async
