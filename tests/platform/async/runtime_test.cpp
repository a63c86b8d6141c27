/*
 * Exercises the async runtime through two entry points. `spawn_async_task` runs a body on another
 * thread and returns a handle that reports `finished`. `run_blocking_task` runs blocking work and
 * hands its `Result` to a continuation, turning a thrown exception into error text. Each test
 * learns outcomes through promises and bounds every wait at 10 s, so a stalled runtime fails the
 * test rather than hanging it.
 */
#include "platform/async/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn::async {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, TasksRunAndAThrowingTaskEndsOnlyItself) {
    std::promise<void> thrown;
    // The exception thrown here must end only this task; the task spawned next still has to run.
    TaskHandle failing = spawn_async_task([&thrown] {
        thrown.set_value();
        throw std::runtime_error("boom");
    });
    ASSERT_EQ(thrown.get_future().wait_for(10s), std::future_status::ready);

    std::promise<std::thread::id> ran;
    TaskHandle next = spawn_async_task([&ran] { ran.set_value(std::this_thread::get_id()); });
    auto ran_on = ran.get_future();
    ASSERT_EQ(ran_on.wait_for(10s), std::future_status::ready);
    // The task body runs on a thread other than the test's own.
    EXPECT_NE(ran_on.get(), std::this_thread::get_id());

    // `finished()` can turn true a little after the body has run, so the test polls for about one
    // second before checking it.
    for (int i = 0; i < 1000 && !(failing.finished() && next.finished()); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(failing.finished());
    EXPECT_TRUE(next.finished());
    drop_task_handle(std::move(failing));
    drop_task_handle(std::move(next));
}

TEST(Runtime, BlockingWorkHandsItsOutcomeToTheContinuation) {
    std::promise<Result<std::string>> value;
    // A plain returned value reaches the continuation as a success.
    run_blocking_task(
        [] { return std::string("done"); },
        [&value](Result<std::string> outcome) { value.set_value(std::move(outcome)); });
    auto got = value.get_future();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(got.get().value(), "done");

    std::promise<Result<int>> failed;
    // A returned failure reaches the continuation with its error text unchanged.
    run_blocking_task([]() -> Result<int> { return fail("no listener"); },
                      [&failed](Result<int> outcome) { failed.set_value(std::move(outcome)); });
    auto error = failed.get_future();
    ASSERT_EQ(error.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(error.get().error(), "no listener");
}

TEST(Runtime, AnExceptionInBlockingWorkBecomesAnError) {
    std::promise<Result<int>> outcome;
    run_blocking_task([]() -> int { throw std::runtime_error("socket gone"); },
                      [&outcome](Result<int> result) { outcome.set_value(std::move(result)); });
    auto got = outcome.get_future();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    const Result<int> result = got.get();
    ASSERT_FALSE(result.has_value());
    // The exception's message is kept after the fixed prefix `task ended abnormally: `.
    EXPECT_EQ(result.error(), "task ended abnormally: socket gone");
}

TEST(Runtime, WaitingBlockingWorkHoldsNoWorker) {
    // More waiting jobs than there are workers; tasks must still run meanwhile.
    constexpr int WAITERS = 12;
    std::promise<void> release;
    // A shared future lets all 12 jobs wait on the same release.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    for (int i = 0; i < WAITERS; ++i) {
        run_blocking_task(
            [released] {
                released.wait();
                return 0;
            },
            [&finished](Result<int>) { ++finished; });
    }
    std::promise<void> task_ran;
    // If the waiting jobs held the task workers, this task could not run before the release, and
    // the 10 s wait below would fail.
    drop_task_handle(spawn_async_task([&task_ran] { task_ran.set_value(); }));
    EXPECT_EQ(task_ran.get_future().wait_for(10s), std::future_status::ready);

    release.set_value();
    // The loop polls for about 10 s until every continuation has counted itself.
    for (int i = 0; i < 10000 && finished.load() < WAITERS; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(finished.load(), WAITERS);
}

}  // namespace
}  // namespace vorn::async
