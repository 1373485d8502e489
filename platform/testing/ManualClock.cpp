/*
 * Moves virtual time from deadline to deadline, firing callbacks on the thread that advances it.
 * Each callback gets a hold, and the next one waits until that hold is released, possibly on
 * another thread. The state is shared so that a hold released after the clock is gone finds that
 * out through a weak pointer.
 */
#include "platform/testing/ManualClock.hpp"

#include <condition_variable>
#include <mutex>

#include "platform/Error.hpp"
#include "platform/dispatch/ClockSchedule.hpp"

namespace tw::platform::dispatch {

struct ManualClock::State {
    mutable std::mutex mutex;
    std::condition_variable holdsReleased;
    TimePoint now;
    ClockSchedule schedule;
    std::size_t outstandingHolds = 0;
    bool advancing = false;
};

ManualClock::ManualClock(TimePoint start) : state_(std::make_shared<State>()) {
    state_->now = start;
}

ManualClock::~ManualClock() = default;

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

std::uint64_t ManualClock::schedule(TimePoint deadline, std::function<void(Hold)> fire) {
    std::lock_guard lock(state_->mutex);
    return state_->schedule.add(deadline, std::move(fire));
}

void ManualClock::cancel(std::uint64_t token) {
    // Declared before the lock so that it is destroyed after the unlock; what the callback
    // captured may call the clock as it goes.
    std::function<void(Hold)> dropped;
    std::lock_guard lock(state_->mutex);
    dropped = state_->schedule.remove(token);
}

std::size_t ManualClock::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->schedule.entries.size();
}

void ManualClock::advance(Duration by) {
    advanceTo(now() + by);
}

void ManualClock::advanceTo(TimePoint to) {
    std::unique_lock lock(state_->mutex);
    if (state_->advancing) throw Error("The manual clock is already being advanced");
    if (to < state_->now) throw Error("The manual clock cannot go back in time");
    state_->advancing = true;
    for (;;) {
        TimePoint deadline;
        std::function<void(Hold)> fire;
        if (!state_->schedule.popDue(to, deadline, fire)) break;
        // A deadline already in the past fires at the current time instead of turning the clock
        // back.
        if (deadline > state_->now) state_->now = deadline;
        ++state_->outstandingHolds;
        std::weak_ptr<State> weak = state_;
        // The hold carries no object, just the deleter that lowers the count and wakes the wait
        // below.
        Hold hold(static_cast<void*>(nullptr), [weak](void*) {
            if (auto s = weak.lock()) {
                std::lock_guard l(s->mutex);
                --s->outstandingHolds;
                s->holdsReleased.notify_all();
            }
        });
        // Unlocked so that the callback can read the time, schedule or cancel.
        lock.unlock();
        try {
            fire(std::move(hold));
        } catch (...) {
            // Time stays at the deadline reached, and clearing the flag lets the clock be advanced
            // again.
            lock.lock();
            state_->advancing = false;
            throw;
        }
        // Dropped before locking, because a hold kept among its captures takes the same mutex when
        // released.
        fire = nullptr;
        lock.lock();
        state_->holdsReleased.wait(lock, [&] { return state_->outstandingHolds == 0; });
    }
    state_->now = to;
    state_->advancing = false;
}

}  // namespace tw::platform::dispatch
