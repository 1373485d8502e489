#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/async/Executor.hpp"

namespace tw::platform::async {

// An executor driven by hand, with virtual time: nothing runs until the test asks, and time only
// moves through advance(). A 20-minute wait is tested in microseconds and always the same way.
// Jobs may be posted from other threads; they run on the thread that drives the executor.
class ManualExecutor final : public Executor {
  public:
    // Virtual time starts at `start` (by default a fixed date in 2023).
    explicit ManualExecutor(Date start = dateFromUnixSeconds(1700000000.0));
    ~ManualExecutor() override;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    Date now() const override;
    // Virtual time since construction: a moved date leaves it alone.
    double runningSeconds() const override { return elapsed(); }
    void post(std::function<void()> job) override;

    // Runs the posted jobs, and the jobs they post, until none is left; time does not move.
    // Returns how many ran.
    std::size_t runReady();

    // Moves virtual time forward by `seconds`. Every delayed job that falls due on the way runs
    // with the clock set to its due time (earlier due first, equal due in posting order), each
    // followed by the jobs it posted; the clock ends at start + `seconds`.
    void advance(double seconds);

    // Moves to the next delayed job that is not cancelled, runs it (and what it posts), and
    // returns the seconds that passed; none when no delayed job is pending.
    std::optional<double> advanceToNext();

    // For completions settled on another thread: waits in real time, at most `timeout`, until a
    // job is posted, then runs the ready jobs. Returns whether anything ran.
    bool waitForPosted(std::chrono::milliseconds timeout);

    // Delayed jobs that are not cancelled.
    std::size_t pendingTimers() const;
    // Seconds from now to the earliest delayed job that is not cancelled.
    std::optional<double> secondsToNextTimer() const;

    // Seconds of virtual time since construction.
    double elapsed() const;

    // Moves the date that now() answers (negative: back), as a person setting a Mac's clock
    // does; virtual time, the timers and elapsed() run on as they were.
    void shiftDate(double seconds);

  protected:
    void schedule(double seconds, std::function<void()> job,
                  std::shared_ptr<TimerState> state) override;

  private:
    struct Timed {
        std::function<void()> job;
        std::shared_ptr<TimerState> state;
    };
    using TimerKey = std::pair<Date, std::uint64_t>;

    bool popReady(std::function<void()>& job);
    void dropCancelledLocked() const;

    const Date start_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    Date now_;
    Date::duration dateShift_{0};
    bool closing_ = false;
    std::uint64_t nextSeq_ = 0;
    std::deque<std::function<void()>> ready_;
    mutable std::map<TimerKey, Timed> timers_;
};

}  // namespace tw::platform::async
