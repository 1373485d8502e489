#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/time/Date.hpp"

namespace tw::platform::async {

// The cancellation flag of one delayed job. Shared between the poster and the executor so that
// an executor can drop a cancelled job without running it. An executor whose timers live
// elsewhere (a clock's schedule) also leaves a way to take the timer out, so that a cancelled
// timeout does not wake anyone when it would have been due.
struct TimerState {
    std::atomic<bool> cancelled{false};

    // Sets the flag and takes the timer out of its schedule, once. Any thread.
    void cancel() {
        if (cancelled.exchange(true)) return;
        std::function<void()> withdraw;
        {
            std::lock_guard lock(mutex);
            withdraw = std::move(withdrawal);
        }
        if (withdraw) withdraw();
    }

    // Called by the executor once the timer is scheduled. When the timer was cancelled in the
    // meantime, `withdraw` runs at once.
    void onCancel(std::function<void()> withdraw) {
        {
            std::lock_guard lock(mutex);
            if (!cancelled) {
                withdrawal = std::move(withdraw);
                return;
            }
        }
        withdraw();
    }

  private:
    std::mutex mutex;
    std::function<void()> withdrawal;
};

// Handle of a job posted with a delay. Cancelling stops the job from running if it has not run
// yet; cancelling a finished or empty handle does nothing.
class TimerHandle {
  public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}

    void cancel() const {
        if (state_) state_->cancel();
    }
    bool isCancelled() const { return state_ && state_->cancelled; }
    bool valid() const { return state_ != nullptr; }

  private:
    std::shared_ptr<TimerState> state_;
};

// A single-threaded run loop for the "main actor": every job it runs runs on one thread, one after
// the other, so code that only runs in its jobs needs no lock. `post` and `postAfter` may be
// called from any thread.
class Executor {
  public:
    virtual ~Executor() = default;

    // The executor's idea of the current date-time (virtual in tests).
    virtual Date now() const = 0;

    // Seconds the executor's clock has run, on a clock that nobody sets: how much time passed
    // between two readings, whatever happened to the date meanwhile (a person or a time sync
    // moving it). Its origin means nothing.
    virtual double runningSeconds() const = 0;

    // Runs `job` on the executor after the jobs already queued; never synchronously.
    virtual void post(std::function<void()> job) = 0;

    // Runs `job` on the executor once `seconds` have passed (at the next turn when `seconds` <= 0).
    // Jobs due at the same time run in the order they were posted.
    TimerHandle postAfter(double seconds, std::function<void()> job) {
        auto state = std::make_shared<TimerState>();
        schedule(seconds, std::move(job), state);
        return TimerHandle(std::move(state));
    }

  protected:
    // Implementations must not run `job` when `state->cancelled` is set by the time it is due.
    virtual void schedule(double seconds, std::function<void()> job,
                          std::shared_ptr<TimerState> state) = 0;
};

}  // namespace tw::platform::async
