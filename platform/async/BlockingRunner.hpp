#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/async/Completion.hpp"

namespace tw::platform::async {

// Runs blocking work away from the main actor (a process walk, a child process that may take
// seconds), so a task can await it without stalling the run loop.
class BlockingRunner {
  public:
    virtual ~BlockingRunner() = default;
    // Runs `work` on some other thread, never synchronously.
    virtual void run(std::function<void()> work) = 0;
};

// Jobs run on threads the runner keeps: a thread that finished its job waits for the next one
// for `idle` and then ends, so work that comes every second (the energy measurement at a
// fast Mac speed) reuses one thread instead of starting one per job, and a runner with nothing
// to do holds no thread and no wake-up. A job never waits behind another: when every thread is
// busy (a child process that takes seconds), a new one starts. Destroying the runner waits for
// the jobs still running, so none of them is left running while the program ends (and tears down
// what the job's result is delivered through), and for its waiting threads to end.
class ThreadRunner final : public BlockingRunner {
  public:
    static constexpr std::chrono::seconds defaultIdle{30};

    explicit ThreadRunner(std::chrono::milliseconds idle = defaultIdle);
    ~ThreadRunner() override;
    ThreadRunner(const ThreadRunner&) = delete;
    ThreadRunner& operator=(const ThreadRunner&) = delete;

    void run(std::function<void()> work) override;

    // Jobs started and not yet finished.
    std::size_t running() const;
    // Threads alive, busy or waiting for a job.
    std::size_t threads() const;

    struct Jobs;  // shared with the threads, which may end after the runner

  private:
    std::shared_ptr<Jobs> jobs_;
};

// Awaits `work` run on `runner`; the awaiting task continues on its own executor with the result,
// or with the exception the work threw.
template <class F>
auto runBlocking(BlockingRunner& runner, F work) -> Task<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    Completion<T> done;
    runner.run([done, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                done.resolve();
            } else {
                done.resolve(work());
            }
        } catch (...) {
            done.reject(std::current_exception());
        }
    });
    co_return co_await done;
}

}  // namespace tw::platform::async
