/*
 * Runs callbacks on two thread pools, each created on first use and never freed. A small pool of
 * async workers lives with the process, while blocking-pool threads end after ten idle seconds.
 * run_blocking runs work on the blocking pool, then queues its continuation on the workers.
 * spawn_async_task returns a handle whose shared flag turns true once the task ends, whether it
 * returns or throws.
 */
#include "platform/async/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/threads/named_thread.h"

namespace vorn::async {

struct TaskHandle::State {
    // Shared by the handle and the queued job: the job sets it and finished() reads it.
    std::atomic<bool> finished{false};
};

bool TaskHandle::finished() const {
    // A handle without state, such as a moved-from one, reports unfinished.
    return m_state && m_state->finished.load();
}

namespace {

constexpr std::size_t MAX_BLOCKING_THREADS = 64;
constexpr auto BLOCKING_IDLE_TIMEOUT = std::chrono::seconds(10);

// A queue served by threads named `thread_name`, started on demand. With `idle_timeout`, a thread
// that found no work for that long ends; without it, threads live as long as the process.
class ThreadPool {
  public:
    ThreadPool(std::string thread_name, std::size_t max_threads,
               std::optional<std::chrono::seconds> idle_timeout)
        : m_thread_name(std::move(thread_name)),
          m_max_threads(max_threads),
          m_idle_timeout(idle_timeout) {}

    void submit(std::function<void()> job) {
        std::unique_lock lock(m_lock);
        m_jobs.push_back(std::move(job));
        // m_jobs.size() - 1 is the queue length before this push; with more idle threads than
        // that, a waiting thread takes the job, e.g. 2 idle and 1 queued before.
        if (m_idle > m_jobs.size() - 1) {
            m_wake.notify_one();
            return;
        }
        // Without a new thread the job waits for a running one or the next submission.
        if (m_threads < m_max_threads &&
            threads::spawn_detached_thread(m_thread_name, threads::DEFAULT_STACK_BYTES,
                                           [this] { serve(); })) {
            // Counted only when the thread really started, so the cap applies to live threads.
            ++m_threads;
        }
        m_wake.notify_one();
    }

  private:
    void serve() {
        std::unique_lock lock(m_lock);
        for (;;) {
            // m_idle counts threads waiting here, which submit reads to decide whether to start a
            // new thread.
            ++m_idle;
            const auto has_work = [this] { return !m_jobs.empty(); };
            bool woke = true;
            if (m_idle_timeout) {
                // With the predicate, wait_for returns false only when the timeout passed with the
                // queue still empty.
                woke = m_wake.wait_for(lock, *m_idle_timeout, has_work);
            } else {
                m_wake.wait(lock, has_work);
            }
            --m_idle;
            if (!woke) {
                // Decremented under the lock, so a later submit may start a replacement thread.
                --m_threads;
                return;
            }
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // The lock is released while the job runs, so other threads can submit and take jobs
            // meanwhile.
            lock.unlock();
            try {
                job();
            } catch (...) {
                // An exception ends only the job that threw it.
            }
            // Destroys the job's captures before relocking, which keeps their destructors outside
            // the lock.
            job = nullptr;
            lock.lock();
        }
    }

    const std::string m_thread_name;
    const std::size_t m_max_threads;
    const std::optional<std::chrono::seconds> m_idle_timeout;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
};

std::size_t worker_count() {
    // Between 2 and 4 workers; hardware_concurrency returns 0 when unknown, which clamps to 2.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

// Never destroyed: detached threads may still use the pools while the process ends.
ThreadPool& workers() {
    static ThreadPool* pool = new ThreadPool("async-worker", worker_count(), std::nullopt);
    return *pool;
}

ThreadPool& blocking_pool() {
    static ThreadPool* pool =
        new ThreadPool("async-blocking", MAX_BLOCKING_THREADS, BLOCKING_IDLE_TIMEOUT);
    return *pool;
}

}  // namespace

TaskHandle spawn_async_task(std::function<void()> task) {
    auto state = std::make_shared<TaskHandle::State>();
    workers().submit([state, task = std::move(task)] {
        struct MarkFinished {
            TaskHandle::State& state;
            // Set from a destructor, so the flag turns true even when task throws and the
            // exception reaches serve's catch.
            ~MarkFinished() { state.finished = true; }
        } mark{*state};
        task();
    });
    return TaskHandle(std::move(state));
}

void drop_task_handle(TaskHandle&& handle) {
    // Moving into a local destroys the handle here, while the task itself keeps running.
    const TaskHandle dropped = std::move(handle);
}

namespace detail {

void run_blocking(std::function<void()> work, std::function<void()> then) {
    blocking_pool().submit([work = std::move(work), then = std::move(then)]() mutable {
        // then is queued only after work returns; if work throws, serve's catch ends the job and
        // then is never queued.
        work();
        drop_task_handle(spawn_async_task(std::move(then)));
    });
}

std::string abnormal_end_text(std::exception_ptr error) {
    try {
        // Rethrowing is how the message is read: std::exception types give what(), anything else a
        // fixed text.
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return std::string("task ended abnormally: ") + e.what();
    } catch (...) {
        return "task ended abnormally: unknown exception";
    }
}

}  // namespace detail
}  // namespace vorn::async
