/*
 * Runs posted jobs and timers on the thread that drives it, in virtual time. Posted jobs wait in a
 * queue, timers in a map ordered by due time; advancing takes the timers one by one and empties
 * the queue after each. Jobs are moved out under the lock and run without it, so they may post and
 * schedule more.
 */
#include "platform/testing/ManualExecutor.hpp"

#include <algorithm>

namespace tw::platform::async {

ManualExecutor::ManualExecutor(Date start) : start_(start), now_(start) {}

ManualExecutor::~ManualExecutor() {
    // Dropping a job can end a suspended task, whose owner may post again while we clear; take
    // everything out first and refuse new work.
    std::deque<std::function<void()>> ready;
    std::map<TimerKey, Timed> timers;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        ready.swap(ready_);
        timers.swap(timers_);
    }
    ready.clear();
    timers.clear();
}

Date ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_ + dateShift_;
}

// Moves the reported date but neither the timers nor the elapsed time: after advance(10) and
// shiftDate(3600), now() is 3610 seconds past the start and elapsed() is 10.
void ManualExecutor::shiftDate(double seconds) {
    std::lock_guard lock(mutex_);
    dateShift_ += std::chrono::duration_cast<Date::duration>(Seconds(seconds));
}

double ManualExecutor::elapsed() const {
    std::lock_guard lock(mutex_);
    return secondsBetween(start_, now_);
}

void ManualExecutor::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        ready_.push_back(std::move(job));
    }
    posted_.notify_all();
}

void ManualExecutor::schedule(double seconds, std::function<void()> job,
                              std::shared_ptr<TimerState> state) {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    Date due = now_ + std::chrono::duration_cast<Date::duration>(Seconds(std::max(seconds, 0.0)));
    // The sequence number keeps timers with the same due time apart and runs them in the order
    // they were scheduled.
    timers_.emplace(TimerKey{due, nextSeq_++}, Timed{std::move(job), std::move(state)});
}

bool ManualExecutor::popReady(std::function<void()>& job) {
    std::lock_guard lock(mutex_);
    if (ready_.empty()) return false;
    job = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

std::size_t ManualExecutor::runReady() {
    std::size_t count = 0;
    std::function<void()> job;
    // Jobs posted by a running job are taken in the same call, so one that keeps reposting itself
    // keeps this loop going.
    while (popReady(job)) {
        job();
        // Frees the captures before the next job is taken, and outside the lock.
        job = nullptr;
        ++count;
    }
    return count;
}

// The caller holds the mutex. Cancelled timers behind a live one stay until they come to the
// front, which is enough because timers are taken from the front.
void ManualExecutor::dropCancelledLocked() const {
    while (!timers_.empty() && timers_.begin()->second.state->cancelled)
        timers_.erase(timers_.begin());
}

void ManualExecutor::advance(double seconds) {
    Date target;
    {
        std::lock_guard lock(mutex_);
        // Fixed before any job runs. With advance(6), a timer at 2 seconds that schedules another
        // 3 seconds ahead has that one run too, at 5.
        target = now_ + std::chrono::duration_cast<Date::duration>(Seconds(std::max(seconds, 0.0)));
    }
    runReady();
    for (;;) {
        Timed timed;
        {
            std::lock_guard lock(mutex_);
            dropCancelledLocked();
            if (timers_.empty() || timers_.begin()->first.first > target) break;
            auto first = timers_.begin();
            now_ = std::max(now_, first->first.first);
            timed = std::move(first->second);
            timers_.erase(first);
        }
        timed.job();
        timed = {};
        runReady();
    }
    {
        std::lock_guard lock(mutex_);
        // A job may itself have advanced past the target; the time then stays where it is.
        now_ = std::max(now_, target);
    }
    runReady();
}

std::optional<double> ManualExecutor::advanceToNext() {
    // Ready jobs go first because they may schedule or cancel the timer that comes next.
    runReady();
    auto next = secondsToNextTimer();
    if (next) advance(*next);
    return next;
}

bool ManualExecutor::waitForPosted(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        // Returns at once if a job is already queued; otherwise it sleeps until another thread
        // posts. Timers do not end the wait.
        if (!posted_.wait_for(lock, timeout, [this] { return !ready_.empty(); })) return false;
    }
    return runReady() > 0;
}

std::size_t ManualExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    // Cancelled timers may still be in the map, so its size would count too many.
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(),
                      [](const auto& entry) { return !entry.second.state->cancelled; }));
}

std::optional<double> ManualExecutor::secondsToNextTimer() const {
    std::lock_guard lock(mutex_);
    dropCancelledLocked();
    if (timers_.empty()) return std::nullopt;
    return std::max(0.0, secondsBetween(now_, timers_.begin()->first.first));
}

}  // namespace tw::platform::async
